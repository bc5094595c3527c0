// The journal of the database store: the table quendavor.journal, one row an entry, and the
// text of each entry (the JSON object a line of journal.jsonl would hold) in
// quendavor.journal_text, written a piece at a time, in the same transaction as the change it
// records, so a change and its entry commit together (no not-applied marker is ever needed). Where
// the file's journal gives digests of record.dat before and after, an entry here gives rows_before
// and rows_after: digests of the account's lines before and after. An account whose rows are not as
// its last entry left them (changed by hand, outside the program) gets an outside-change marker
// first. An import is one outside-change marker for every account at once.
#pragma once

#include <string>

#include "db_store/connection.h"
#include "journal/journal.h"

namespace quendavor {

// What the journal's errors name as their place.
inline constexpr std::string_view journal_table = "quendavor.journal";

// Adds change's entry, with the digests of its account's rows before and after, in the open
// transaction of db, after the marker the account calls for (marked then says so). Takes the
// journal's lock until the transaction ends, so entries follow one another with no gap in
// their seq. seq gets the entry's seq.
[[nodiscard]] store_error add_journal_entry(db_connection& db, journal_change& change,
                                            const std::string& rows_before,
                                            const std::string& rows_after, long& seq,
                                            bool* marked = nullptr);

// Adds an outside-change marker for the whole store (an import), found being the digest of
// what was imported, in the open transaction of db; seq gets its seq, under which the import
// records each account's rows as it left them.
[[nodiscard]] store_error add_import_marker(db_connection& db, const std::string& found, long& seq);

// Takes the journal's lock until the transaction of db ends; head_seq and head_digest get the
// seq and digest of its last entry (0 and 32 zeros for none).
[[nodiscard]] store_error lock_journal(db_connection& db, long& head_seq, std::string& head_digest);

}  // namespace quendavor
