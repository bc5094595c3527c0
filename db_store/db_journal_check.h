// The journal table checked against itself, against its seal and against the accounts, by the
// rules of the file store's journal: each entry read as a stream, checked against the schema of
// a journal of account rows and in itself, the entries as a chain. Readings go through cursors,
// a batch at a time.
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

// verify_db_journal, with the chain it read, for an undo to hold the journal to; account_last
// (when not null) gets the last seq of account in what was verified.
journal_report verify_db_journal_into(db_connection& db, journal_chain& chain, verify_where where,
                                      int account = 0, long* account_last = nullptr);

// The journal's head as an auditor keeps it: the entries not sealed yet sealed, then the last
// sealed entry's seq and the seal's digest there (0 and 64 zeros for an empty journal).
[[nodiscard]] store_error db_journal_head(db_connection& db, long& seq, std::string& digest);

// Whether the seal holds entry seq with digest, so that a journal that verifies now proves
// every entry up to it as it was when that head was taken. Empty when it does; otherwise why
// not.
[[nodiscard]] store_error db_journal_holds_head(db_connection& db, long seq,
                                                const std::string& digest);

}  // namespace quendavor
