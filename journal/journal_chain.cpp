/*
 * Takes a journal's entries one at a time, in order, and holds each to what the entries before it
 * left. add checks an entry's place (seq) and its link (prev) first, then what it says of the
 * data: the digest of the whole record.dat in the switch on its kind, or one account's rows in
 * add_account_rows. Only an entry that passes moves prev_, last_seq_ and entries_ on. A refused
 * one goes through fail, which leaves those as they were and sets the problem the caller reads.
 */
#include "journal/journal_chain.h"

namespace quendavor {

bool journal_chain::fail(long line, std::string why) {
  problem_ = std::move(why);
  problem_line_ = line;
  return false;
}

bool journal_chain::add(long line, const entry_read& entry, const std::string* account_left,
                        const std::string* chained_to) {
  const entry_fields& e = entry.fields;
  bool rows = of_rows(digests_);
  const char* place = rows ? "entry" : "line";
  long due = last_seq_ + 1;
  // Decided by the entry itself, before the journal's own kind counts, because these seqs may
  // leave gaps: after seq 4, a seq 7 passes and makes 8 due next, while a 4 or a 3 is refused.
  if (e.digests == entry_digests::by_the_server) {
    if (e.seq <= last_seq_) {
      return fail(line, "seq " + std::to_string(e.seq) + " after seq " + std::to_string(last_seq_) +
                            ": it was moved");
    }
    if (chained_to == nullptr || e.prev != *chained_to) {
      return fail(line,
                  "its prev is not the digest of the entry it chains to: an entry of its "
                  "account before it was changed or taken out");
    }
    if (!add_account_rows(line, e, account_left)) return false;
    prev_ = entry.digest;
    last_seq_ = e.seq;
    ++entries_;
    return true;
  }
  if (e.seq != due) {
    if (entries_ == 0) {
      return fail(line, "seq " + std::to_string(e.seq) +
                            " where 1 was due: the entries before it are missing");
    }
    return fail(line, "seq " + std::to_string(e.seq) + " where " + std::to_string(due) +
                          " was due: an entry before it was taken out, or it was moved");
  }
  // prev_ starts as 32 zeros, so the first entry must carry them. A later mismatch is put on the
  // place before, whose content no longer gives the digest this entry recorded; hence line - 1.
  if (e.prev != prev_) {
    if (entries_ == 0) return fail(line, "the first entry does not start the chain");
    return fail(line - 1, std::string("this ") + place + " was changed: the next " + place +
                              "'s prev is not its digest");
  }
  if (rows) {
    if (!add_account_rows(line, e, account_left)) return false;
  } else {
    switch (e.kind) {
      case entry_op::not_applied:
        // Both markers reset last_change_ to 0, so a not-applied marker right after another
        // marker, or at the very start, has no change to name and is refused.
        if (last_change_ == 0 || e.of != last_change_) {
          return fail(line, "marks change " + std::to_string(e.of) +
                                " never committed, but that is not the change before it");
        }
        notes_.push_back("line " + std::to_string(line) + ": change " + std::to_string(e.of) +
                         " was never committed (the program stopped between the journal and "
                         "record.dat); a not-applied marker says so");
        // If change 5 took record.dat from digest A to B, its marker puts state_ back to A, and
        // the next change has to start from A.
        state_ = last_change_before_;
        last_change_ = 0;
        last_change_before_.clear();
        break;
      case entry_op::outside_change:
        // record.dat still at the digest the last change started from means that change never
        // reached the file, which is the other marker's case.
        if (last_change_ != 0 && e.found == last_change_before_) {
          return fail(line,
                      "marks an outside change where record.dat was as it was before change " +
                          std::to_string(last_change_) + ": a not-applied marker was due");
        }
        notes_.push_back("line " + std::to_string(line) +
                         ": record.dat was changed outside the program before this line (a hand "
                         "edit, a change with the journal off, or a copy put back); an "
                         "outside-change marker says so");
        state_ = e.found;
        last_change_ = 0;
        last_change_before_.clear();
        break;
      default:
        if (e.kind == entry_op::undo && e.of >= e.seq) {
          return fail(line, "undoes change " + std::to_string(e.of) + ", which is not before it");
        }
        // state_ is empty until an entry has told it, so a journal's first change may start from
        // whatever record.dat then held.
        if (!state_.empty() && e.file_before != state_) {
          return fail(line,
                      "record.dat before this change is not as the entry before left it, and no "
                      "marker says why");
        }
        state_ = e.file_after;
        // Kept for the entry that follows: a marker is judged by this seq and by the digest this
        // change started from.
        last_change_ = e.seq;
        last_change_before_ = e.file_before;
        break;
    }
  }
  prev_ = entry.digest;
  last_seq_ = e.seq;
  ++entries_;
  return true;
}

bool journal_chain::add_account_rows(long line, const entry_fields& e,
                                     const std::string* account_left) {
  std::string where = "seq " + std::to_string(e.seq) + ": ";
  if (e.kind == entry_op::upgrade) {
    notes_.push_back(where +
                     "the journal moved to the database's own functions (an upgrade of its "
                     "schema), which recorded every account's rows as they stood");
    return true;
  }
  if (e.kind == entry_op::outside_change) {
    if (!e.account) {
      notes_.push_back(where +
                       "every account was replaced outside the program before this entry (an "
                       "import of a record file); an outside-change marker says so");
      return true;
    }
    std::string account = "account " + std::to_string(*e.account);
    // A null account_left leaves nothing to compare with, so the marker is then noted as it
    // stands.
    if (account_left != nullptr && e.found == *account_left) {
      return fail(line, "marks an outside change of " + account +
                            ", but it was as the entry before left it");
    }
    notes_.push_back(where + account +
                     " was changed outside the program before this entry (its rows changed by "
                     "hand); an outside-change marker says so");
    return true;
  }
  if (e.kind == entry_op::undo && e.of >= e.seq) {
    return fail(line, "undoes change " + std::to_string(e.of) + ", which is not before it");
  }
  if (account_left != nullptr && e.rows_before != *account_left) {
    return fail(line, "account " + std::to_string(e.account.value_or(0)) +
                          " before this change is not as the entry before left it, and no "
                          "marker says why");
  }
  return true;
}

}  // namespace quendavor
