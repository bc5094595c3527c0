/*
 * Answers with the first reason that stands against an undo, testing the facts in the candidate
 * before it asks the ledger anything. An empty answer means that no rule objects, or that the
 * ledger could not be read, so a caller has to look at err before going ahead. The refusals below
 * put their own words around a seq and all pass through undo_refused, which makes the store_error.
 */
#include "journal/undo_rules.h"

namespace quendavor {

std::string cannot_undo(long seq, const undo_candidate& change, undo_ledger& undos,
                        store_error& err) {
  std::string name = "change " + std::to_string(seq);
  if (!change.found) return "there is no " + name + " in the journal";
  if (!change.is_entry) return name + " is no journal entry; quendavor-journal verify tells more";
  if (!is_change(change.kind)) return name + " is a marker, which cannot be undone";
  if (change.kind == entry_op::reformat) return name + " is a reformat, which cannot be undone";
  if (change.never_committed) return name + " was never committed; there is nothing to undo";
  // Each step goes to the last undo of the one before; an odd number of steps leaves it undone.
  bool undone = false;
  long last_undo = 0;
  // With change 5 undone by 8 and 8 undone by 9, the steps go 5, 8, 9 and flip undone twice, so 5
  // stands and may be undone again. With 8 alone, undone stays true and the answer names 8, the
  // undo found at step 0.
  long at = seq;
  for (int steps = 0;; ++steps) {
    if (steps > most_undos || undos.too_many())
      return name + " has more undos than an undo follows";
    long undo = 0;
    if ((err = undos.last_undo(at, undo))) return {};
    if (undo == 0) break;
    if (steps == 0) last_undo = undo;
    at = undo;
    undone = !undone;
  }
  if (undone) return name + " was undone already, by change " + std::to_string(last_undo);
  return {};
}

store_error undo_refused(long seq, const std::string& why) {
  return failed_check("undo", "change " + std::to_string(seq), why);
}

store_error undo_refused_unverified(long seq, const std::string& where,
                                    const std::string& problem) {
  return undo_refused(seq, "the journal does not verify (" + where + ": " + problem +
                               "); quendavor-journal verify tells more");
}

store_error undo_refused_in_use(long seq, int account) {
  return undo_refused(seq, "account " + std::to_string(account) +
                               " is in use again; a removed account is put back only under a "
                               "number no record has");
}

store_error undo_refused_changed_since(long seq, int account) {
  return undo_refused(seq, "account " + std::to_string(account) + " is no longer as change " +
                               std::to_string(seq) + " left it; undo the later changes first");
}

}  // namespace quendavor
