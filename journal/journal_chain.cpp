/*
 * Checks entries in order, first the sequence number, then the link to the previous digest, then
 * the rule for the entry's kind. The tracked state moves on after these pass, so a refused entry
 * leaves it as the last good one set it. Markers and changes alike become links of the chain.
 */
#include "journal/journal_chain.h"

namespace quendavor {

bool journal_chain::fail(long line, std::string why) {
  problem_ = std::move(why);
  problem_line_ = line;
  return false;
}

bool journal_chain::add(long line, const entry_read& entry) {
  const entry_fields& e = entry.fields;
  long due = last_seq_ + 1;
  if (e.seq != due) {
    if (entries_ == 0) {
      return fail(line, "seq " + std::to_string(e.seq) +
                            " where 1 was due: the entries before it are missing");
    }
    return fail(line, "seq " + std::to_string(e.seq) + " where " + std::to_string(due) +
                          " was due: an entry before it was taken out, or it was moved");
  }
  if (e.prev != prev_) {
    if (entries_ == 0) return fail(line, "the first entry does not start the chain");
    return fail(line - 1, "this line was changed: the next line's prev is not its digest");
  }
  switch (e.kind) {
    case entry_op::not_applied:
      // last_change_ is 0 after a marker, so a second not-applied marker in a row is refused.
      if (last_change_ == 0 || e.of != last_change_) {
        return fail(line, "marks change " + std::to_string(e.of) +
                              " never committed, but that is not the change before it");
      }
      notes_.push_back("line " + std::to_string(line) + ": change " + std::to_string(e.of) +
                       " was never committed (the program stopped between the journal and "
                       "record.dat); a not-applied marker says so");
      // The change did not happen, so the next one must start from the digest this one started
      // from.
      state_ = last_change_before_;
      last_change_ = 0;
      last_change_before_.clear();
      break;
    case entry_op::outside_change:
      // Finding the digest from before the last change means that change was never committed,
      // which is another marker's case.
      if (last_change_ != 0 && e.found == last_change_before_) {
        return fail(line, "marks an outside change where record.dat was as it was before change " +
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
      // An empty state_ means no digest is known yet, as at the first entry, and the comparison is
      // skipped.
      if (!state_.empty() && e.file_before != state_) {
        return fail(line,
                    "record.dat before this change is not as the entry before left it, and no "
                    "marker says why");
      }
      state_ = e.file_after;
      last_change_ = e.seq;
      last_change_before_ = e.file_before;
      break;
  }
  prev_ = entry.digest;
  last_seq_ = e.seq;
  ++entries_;
  return true;
}

}  // namespace quendavor
