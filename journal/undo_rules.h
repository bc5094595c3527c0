// What an undo may reverse, whatever keeps the journal, and the words it refuses in: a change
// of an account that was committed, not a marker or a reformat, and not undone already. A
// change stands undone when its last undo does not stand undone itself, so undoing an undo
// gives the change back. Each store tells the rules what its journal holds.
#pragma once

#include <string>

#include "files/store_error.h"
#include "journal/entry_reader.h"

namespace quendavor {

// The change an undo is asked for, as the journal holds it.
struct undo_candidate {
  bool found = false;    // the journal holds an entry of that seq
  bool is_entry = true;  // and it reads as an entry
  entry_op kind = entry_op::unknown;
  bool never_committed = false;  // a not-applied marker names it
};

// What the rules ask a journal about the undos of its changes.
class undo_ledger {
 public:
  virtual ~undo_ledger() = default;
  // Sets undo to the last undo of change seq that took effect, 0 when there is none; an error
  // when the journal cannot be read.
  [[nodiscard]] virtual store_error last_undo(long seq, long& undo) = 0;
  // Whether the journal holds more undos of the change than an undo follows.
  virtual bool too_many() const { return false; }
};

// The most undos of undos an undo follows back from a change.
inline constexpr int most_undos = 10000;

// Why change seq cannot be undone, as the journal tells; empty when it can be tried (or when
// undos could not be read: err then says why).
std::string cannot_undo(long seq, const undo_candidate& change, undo_ledger& undos,
                        store_error& err);

// The refusal of an undo of change seq, for why.
store_error undo_refused(long seq, const std::string& why);
// The refusal of an undo of change seq on a journal that does not verify: where is the place
// of the problem (the journal's name, and its line or seq), problem what it is.
store_error undo_refused_unverified(long seq, const std::string& where, const std::string& problem);
// The refusal of an undo of a removal whose account number is in use again.
store_error undo_refused_in_use(long seq, int account);
// The refusal of an undo of change seq whose account was changed since.
store_error undo_refused_changed_since(long seq, int account);

}  // namespace quendavor
