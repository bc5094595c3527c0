// The journal table checked against itself, against its seal and against the accounts, and one
// of its changes undone, by the rules of the file store's journal: each entry read as a stream,
// checked against the schema of a journal of account rows and in itself, the entries as a
// chain; undo only on a journal that verifies. Readings go through cursors, a batch at a time.
#pragma once

#include <string>

#include "db_store/connection.h"
#include "journal/journal_chain.h"

namespace quendavor {

// Where a check runs: in a snapshot of its own, or in the transaction the caller has open.
enum verify_where { own_snapshot, already_in_transaction };

// Checks the journal in one snapshot: every entry one of the schema of a journal of account
// rows that holds together in itself (its lines whole records of its account, its digests
// those of its lines), its text's digest and its row's columns what it says; the entries of
// format 2 (before the upgrade) seq 1, 2, 3, ... with no gap, each prev the digest of the entry
// before; those of format 3 each chained to its account's entry before it; each change of an
// account starting from its rows as the account's entry before left them (or a marker saying
// why not; a marker of every account, an import, starts each afresh); the seal, position after
// position, over every entry sealed, and every entry sealed once or waiting to be; and every
// account now as its last entry left it. Every marker is noted. Places are seqs.
journal_report verify_db_journal(db_connection& db, verify_where where = own_snapshot);

// The journal's head as an auditor keeps it: the entries not sealed yet sealed, then the last
// sealed entry's seq and the seal's digest there (0 and 64 zeros for an empty journal).
[[nodiscard]] store_error db_journal_head(db_connection& db, long& seq, std::string& digest);

// Whether the seal holds entry seq with digest, so that a journal that verifies now proves
// every entry up to it as it was when that head was taken. Empty when it does; otherwise why
// not.
[[nodiscard]] store_error db_journal_holds_head(db_connection& db, long seq,
                                                const std::string& digest);

// Whether change seq can be tried at all: it is in the journal, a change of an account, and
// not undone already. Empty when it can; asks for nothing and changes nothing.
[[nodiscard]] store_error db_undo_can_be_tried(db_connection& db, long seq);

// Undoes change seq, if the journal verifies (as verify_db_journal has it), through the store's
// function, which holds the account to that change's entry: an opening removes the account, a
// removal puts its rows back where they were in the accounts' order (at the end, those whose
// place is gone or was renumbered by an import since: put_at_end says how many), a change or
// transaction restores the rows it replaced. The undo is one transaction with its own entry,
// an undo of seq. Empty when done (undo_seq then holds its seq); otherwise nothing was changed
// and the error says why.
[[nodiscard]] store_error undo_db_change(db_connection& db, long seq, long& undo_seq,
                                         long& put_at_end);

}  // namespace quendavor
