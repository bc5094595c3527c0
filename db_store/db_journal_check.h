// The journal table read back: an account's entries, the chain checked against itself and
// against the accounts, and one change undone. Each reads the table through a cursor, a batch
// of entries at a time, in one snapshot.
#pragma once

#include <functional>
#include <string>

#include "db_store/connection.h"

namespace quendavor {

struct db_journal_report {
  enum class verdict { clean, problem, unreadable };
  verdict result = verdict::clean;
  long entries = 0;
  long seq = 0;           // the entry of the problem (0: the journal as a whole)
  std::string problem{};  // the first problem found, or why it cannot be read
};

// Calls entry(text) with the JSON text of each of account's entries, in order. Empty when
// every entry was read.
[[nodiscard]] store_error read_account_entries(
    db_connection& db, int account, const std::function<void(const std::string&)>& entry);

// Checks the journal: every entry a JSON entry whose seq is its row's, seq 1, 2, 3, ... with no
// gap, each entry's prev the digest of the one before, each change of an account starting from
// its rows as the account's entry before left them (or a marker saying why not; an import's
// marker starts every account afresh), and every account now as its last entry left it.
db_journal_report verify_db_journal(db_connection& db);

// Undoes change seq, if its account is still as that change left it and it was not undone
// already: an opening removes the account, a removal adds its records back after every other,
// a change or transaction restores the records it replaced. The undo is one transaction with
// its own entry, an undo of seq. Empty when done (undo_seq then holds its seq); otherwise
// nothing was changed and the error says why.
[[nodiscard]] store_error undo_db_change(db_connection& db, long seq, long& undo_seq);

}  // namespace quendavor
