// The database of one test process, on the tests' throwaway server (tests/throwaway-postgres,
// started by CTest before the tests that need it and stopped after): made with the schema on
// first use, with a login role that is a clerk, and dropped when the process ends. CTest names
// the server in QUENDAVOR_TEST_SERVER; QUENDAVOR_TEST_STORE=postgresql runs the dialogues on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db_store/connection.h"

namespace quendavor::testing {

// Whether this run of the dialogues is on the database store.
bool on_database();

// How to reach the test's database: as a clerk (what the program logs in as), or as the
// server's superuser (what makes and empties it).
std::string clerk_conninfo();
std::string superuser_conninfo();
// How to reach the server's maintenance database as its superuser.
std::string server_conninfo();

// A connection to the test's database as its superuser.
db_connection& superuser();

// Runs SQL (no parameters) as the superuser; fails the test when it fails.
void run_sql(const std::string& sql);
// The first value of the first row of a query, as text; nullopt for none or NULL.
std::optional<std::string> query_value(const std::string& sql);

// Empties the accounts, the damaged stretches and the journal.
void clear_database();
// Imports content as record.dat (nothing for nullopt), into an empty store.
void import_into_database(const std::optional<std::string>& content);
// The accounts exported as a record file.
std::string exported_from_database();

// The journal's entries, their texts in seq order.
std::vector<std::string> journal_texts();
// Replaces the text of entry seq with text, as one who can turn the journal's triggers off
// could; with keep_digest the row's digest stays as it was, else it becomes the text's.
void rewrite_entry(long seq, const std::string& text, bool keep_digest);
// Adds an entry of text by hand, as one who can turn the journal's triggers off could, its row's
// columns saying what the text says, waiting to be sealed.
void add_entry_by_hand(const std::string& text);

// What the file store's rewrite writes of content (of a missing file: an empty one).
std::string rewritten(const std::optional<std::string>& content);

}  // namespace quendavor::testing
