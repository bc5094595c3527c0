// Checks a journal as a whole, entry after entry, whatever keeps it: seq 1, 2, 3, ... with no
// gap, each entry's prev the digest of the one before (32 zeros for the first), each change
// starting from what the one before left (or a marker between them saying why not), a
// not-applied marker naming the change just before it, an outside-change marker never found
// where a not-applied one belongs. Markers are noted as what they are.
//
// A journal beside record.dat chains record.dat itself: each change starts from the file the
// one before left, and what record.dat should be after the last entry is then known. A journal
// of account rows chains each account on its own: each change starts from the rows the
// account's entry before left, which whoever keeps the journal looks up, so that no account's
// state is held here; an outside-change marker of every account starts each afresh.
#pragma once

#include <string>
#include <vector>

#include "journal/entry_reader.h"

namespace quendavor {

// What verifying a journal found, whatever keeps it.
struct journal_report {
  enum class verdict { clean, problem, unreadable };
  verdict result = verdict::clean;
  long entries = 0;
  long line = 0;                     // where the problem is (0: the journal as a whole)
  std::string problem{};             // the first problem found, or why it cannot be read
  std::vector<std::string> notes{};  // what a clean journal is worth knowing: every marker
};

class journal_chain {
 public:
  // A chain of a journal whose digests are those digests says. Places are lines of
  // journal.jsonl; in a journal of account rows, entries named by their seq.
  explicit journal_chain(entry_digests digests = entry_digests::of_file) : digests_(digests) {}

  // Takes the entry read at place line; false when it breaks the chain (problem() then says
  // how, and problem_line() where). In a journal of account rows, account_left is the digest
  // of the rows of the entry's account as the entry of that account before it left them (its
  // found, for a marker), since the last marker of every account; null when there is none. An
  // entry the server wrote chains to chained_to (the digest of its account's entry before it,
  // or, for a marker of every account, of the entry before it), its seq after the one before
  // but not always next to it (a change not saved leaves its seq unused).
  bool add(long line, const entry_read& entry, const std::string* account_left = nullptr,
           const std::string* chained_to = nullptr);

  long entries() const { return entries_; }
  const std::string& problem() const { return problem_; }
  long problem_line() const { return problem_line_; }
  // The markers met, each with its place.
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
  bool add_account_rows(long line, const entry_fields& e, const std::string* account_left);

  entry_digests digests_;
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
