// Checks a journal as a whole, entry after entry, whatever keeps it: seq 1, 2, 3, ... with no
// gap, each entry's prev the digest of the one before (32 zeros for the first), each change
// starting from the record.dat the one before left (or a marker between them saying why not),
// a not-applied marker naming the change just before it, an outside-change marker never found
// where a not-applied one belongs. Markers are noted as what they are. What record.dat should
// be after the last entry is then known.
#pragma once

#include <string>
#include <vector>

#include "journal/entry_reader.h"

namespace quendavor {

class journal_chain {
 public:
  // Takes the entry read from line; false when it breaks the chain (problem() then says how,
  // and problem_line() where).
  bool add(long line, const entry_read& entry);

  long entries() const { return entries_; }
  const std::string& problem() const { return problem_; }
  long problem_line() const { return problem_line_; }
  // The markers met, each with its line.
  const std::vector<std::string>& notes() const { return notes_; }
  // The digest record.dat should have after the last entry (empty: no entry tells).
  const std::string& state() const { return state_; }
  // When the last entry is a change: its seq and the record.dat it started from (which
  // record.dat still being means it was never committed); else 0 and empty.
  long last_change() const { return last_change_; }
  const std::string& last_change_before() const { return last_change_before_; }
  // The digest of the last line taken, and its seq.
  const std::string& last_digest() const { return prev_; }
  long last_seq() const { return last_seq_; }

 private:
  bool fail(long line, std::string why);

  long entries_ = 0;
  long last_seq_ = 0;
  std::string prev_ = std::string(32, '0');
  std::string state_;
  long last_change_ = 0;
  std::string last_change_before_;
  std::string problem_;
  long problem_line_ = 0;
  std::vector<std::string> notes_;
};

}  // namespace quendavor
