// The journal of the database store: the table quendavor.journal, one row an entry, and the
// text of each entry (the JSON object a line of journal.jsonl would hold) in
// quendavor.journal_text, in pieces. The store's own functions (sql/journal_functions.sql) write
// every entry of format 3, in the transaction of the change it records, with the fields the server
// knows filled by the server: where a file's journal gives digests of record.dat before and
// after, an entry here gives rows_before and rows_after, digests of the account's lines, and it
// chains to its account's entry before it; the seal binds every entry into one head an auditor
// keeps. An account whose rows are not as its last entry left them (changed by hand, outside the
// program) gets an outside-change marker first. An import is one marker of every account.
#pragma once

#include <string_view>

namespace quendavor {

// What the journal's errors name as their place.
inline constexpr std::string_view journal_table = "quendavor.journal";

}  // namespace quendavor
