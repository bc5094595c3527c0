/*
 * Gives a test process a PostgreSQL database of its own and helpers to fill, read and alter it.
 * The first call that needs the database reads the server's folder from a state file, makes a
 * database named after the process id and sets up its schema. The helpers then share one superuser
 * connection, so a session setting made through it holds for later calls until it is reset.
 * Trouble in the setup aborts the process, while a later error fails the running test.
 */
#include "tests/test_database.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "db_store/connection.h"
#include "db_store/schema.h"
#include "db_store/transfer.h"
#include "file_store/record_files.h"
#include "journal/digest.h"
#include "journal/journal.h"
#include "tests/test_files.h"

namespace quendavor::testing {
namespace {

// A role belongs to the whole server and not to one database, so test processes running side by
// side name the same one.
constexpr const char* clerk_login = "quendavor_test_clerk";

std::string server_folder() {
  std::ifstream state(QUENDAVOR_TEST_SERVER_STATE);
  std::string folder;
  if (!std::getline(state, folder) || folder.empty()) {
    std::cerr << "no test server: " << QUENDAVOR_TEST_SERVER_STATE
              << " names none (CTest starts one with tests/throwaway-postgres before the tests "
                 "that need it)\n";
    std::abort();
  }
  return folder;
}

// libpq takes a host that starts with a slash as the folder of a Unix socket, and the port picks
// the socket in it. The values are not quoted, so none may hold a blank.
std::string conninfo(const std::string& database, const std::string& user) {
  return "host=" + server_folder() + " port=5432 dbname=" + database + " user=" + user;
}

// The process's database: made, with the schema and the clerk, on first use; dropped at exit.
class process_database {
 public:
  process_database() : name_("quendavor_test_" + std::to_string(getpid())) {
    db_connection server(server_conninfo());
    fail_on(server.open());
    // Process ids come round again, so a run that was killed may have left a database of this
    // name. FORCE ends sessions still connected to it, which would otherwise block the drop.
    fail_on(server.run(("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)").c_str()));
    fail_on(server.run(("CREATE DATABASE " + name_).c_str()));
    admin_ = std::make_unique<db_connection>(conninfo(name_, "postgres"));
    fail_on(admin_->open());
    init_report report;
    fail_on(init_schema(*admin_, {clerk_login}, report));
  }
  ~process_database() {
    // The order matters: this connection is closed first, and the drop goes through the postgres
    // database, since a session cannot drop the database it is in.
    admin_.reset();
    db_connection server(server_conninfo());
    // open() gives an error that tests true, so the drop runs only if the connection succeeded.
    // Its own error is ignored, as no test is left to fail.
    if (!server.open()) (void)server.run(("DROP DATABASE " + name_ + " WITH (FORCE)").c_str());
  }
  const std::string& name() const { return name_; }
  db_connection& admin() { return *admin_; }

  static void fail_on(const store_error& err) {
    if (!err) return;
    std::cerr << "the test database: " << describe(err) << '\n';
    // No later test could use a database that was not made, so the process ends here instead of
    // failing one test.
    std::abort();
  }

 private:
  std::string name_;
  // A pointer, because the connection can be made only once the database exists and has to be
  // closed before it is dropped.
  std::unique_ptr<db_connection> admin_;
};

process_database& database() {
  static process_database made;
  return made;
}

}  // namespace

bool on_database() {
  const char* store = std::getenv("QUENDAVOR_TEST_STORE");
  return store != nullptr && std::string(store) == "postgresql";
}

std::string server_conninfo() {
  return conninfo("postgres", "postgres");
}

std::string clerk_conninfo() {
  return conninfo(database().name(), clerk_login);
}

std::string superuser_conninfo() {
  return conninfo(database().name(), "postgres");
}

db_connection& superuser() {
  return database().admin();
}

void run_sql(const std::string& sql) {
  store_error err = database().admin().run_script(sql.c_str());
  // ASSERT leaves this function only: the calling test goes on, marked as failed.
  ASSERT_FALSE(err) << sql << ": " << describe(err);
}

std::optional<std::string> query_value(const std::string& sql) {
  store_error err;
  // The SQL is used as one expression, so a whole query works as a scalar subquery: "SELECT
  // count(*) FROM t" becomes "SELECT (SELECT count(*) FROM t)::text". No row found reads as NULL
  // and gives nullopt; more than one row is an error.
  sql_result rows = database().admin().run(("SELECT (" + sql + ")::text").c_str(), {}, err);
  EXPECT_FALSE(err) << sql << ": " << describe(err);
  if (err || rows.rows() == 0 || rows.is_null(0, 0)) return std::nullopt;
  return std::string(rows.bytes(0, 0));
}

// setval with false makes 1 the next number given out, so journal entries count from 1 again in
// the next test.
void clear_database() {
  // The journal refuses to be emptied but by a session that turns its triggers off.
  run_sql(
      "SET session_replication_role = replica; "
      "TRUNCATE quendavor.accounts, quendavor.damaged, quendavor.journal, "
      "quendavor.journal_text, quendavor.imported, quendavor.account_heads, "
      "quendavor.heads_marker, quendavor.seals, "
      "quendavor.unsealed, quendavor.imported_file; "
      "SELECT setval('quendavor.positions', 1, false); "
      "SELECT setval('quendavor.journal_seq', 1, false); "
      "RESET session_replication_role");
}

std::vector<std::string> journal_texts() {
  std::vector<std::string> all;
  store_error err;
  sql_result rows =
      superuser().run("SELECT entry FROM quendavor.journal_entries ORDER BY seq", {}, err);
  EXPECT_FALSE(err) << describe(err);
  for (int row = 0; row < rows.rows(); ++row) all.emplace_back(rows.bytes(row, 0));
  return all;
}

// Replaces the first piece of an entry's text. With keep_digest the stored digest no longer fits
// the text; without it the digest is made anew, so that the entry agrees with itself though its
// content changed.
void rewrite_entry(long seq, const std::string& text, bool keep_digest) {
  run_sql("SET session_replication_role = replica");
  store_error err =
      superuser().run("UPDATE quendavor.journal_text SET bytes = $2 WHERE seq = $1 AND piece = 0",
                      sql_values().int8(seq).bytes(text));
  if (!err && !keep_digest) {
    err = superuser().run("UPDATE quendavor.journal SET digest = $2 WHERE seq = $1",
                          sql_values().int8(seq).text(digest_of(text, digest_kind::sha256)));
  }
  // EXPECT and not ASSERT, so that the reset below runs after a failure too.
  EXPECT_FALSE(err) << describe(err);
  run_sql("RESET session_replication_role");
}

void add_entry_by_hand(const std::string& text) {
  nlohmann::json e = nlohmann::json::parse(text);
  auto optional_text = [&e](const char* key, sql_values& values) {
    if (e.contains(key) && e[key].is_string()) {
      values.text(e[key].get<std::string>());
    } else {
      values.null_text();
    }
  };
  sql_values values;
  values.int8(e.value("seq", 0L));
  // An account too large for int is stored as null: 4294967297 narrows to 1, which differs from
  // the full value.
  if (e.contains("account") && e["account"].is_number_integer() &&
      e["account"].get<long long>() == e["account"].get<int>()) {
    values.int4(e["account"].get<int>());
  } else {
    values.null_int4();
  }
  values.text(e.value("op", std::string()));
  if (e.contains("of")) {
    values.int8(e["of"].get<long>());
  } else {
    values.null_int8();
  }
  optional_text("rows_before", values);
  optional_text(e.value("op", std::string()) == "outside-change" ? "found" : "rows_after", values);
  // The order of these calls sets the parameter numbers: digest is $7, the text $8, prev $9 and
  // key $10. The digest is taken of the text as given, since writing the parsed JSON out again
  // could change its bytes.
  values.text(digest_of(text, digest_kind::sha256)).bytes(text);
  optional_text("prev", values);
  optional_text("key", values);
  // One statement fills all three tables, so an entry goes in whole or not at all.
  store_error err = superuser().run(
      "WITH entry AS (INSERT INTO quendavor.journal (seq, account, op, of, rows_before, "
      "rows_after, digest, format, prev, change_key) VALUES ($1, $2, $3, $4, $5, $6, $7, 3, $9, "
      "decode($10, 'hex'))), waiting AS (INSERT INTO quendavor.unsealed VALUES ($1)) "
      "INSERT INTO quendavor.journal_text (seq, piece, bytes) VALUES ($1, 0, $8)",
      values);
  EXPECT_FALSE(err) << describe(err);
}

void import_into_database(const std::optional<std::string>& content) {
  if (!content) return;
  // In a folder of its own: the tests of other processes share this one's working folder.
  const std::string folder = make_temporary_folder();
  const std::string path = folder + "/import-into-database.dat";
  write_file(path, *content);
  transfer_counts counts;
  store_error err = import_records(database().admin(), path, false, counts);
  // Removed before the ASSERT, which returns on failure and would leave the folder behind.
  std::filesystem::remove_all(folder);
  ASSERT_FALSE(err) << describe(err);
}

std::string exported_from_database() {
  const std::string folder = make_temporary_folder();
  const std::string path = folder + "/exported-from-database.dat";
  transfer_counts counts;
  store_error err = export_records(database().admin(), path, counts);
  EXPECT_FALSE(err) << describe(err);
  // Read before the folder goes. A failed export with no file gives an empty string besides the
  // failed check.
  std::string text = read_file(path).value_or("");
  std::filesystem::remove_all(folder);
  return text;
}

// Opens the content as record.dat and commits it with no change, which yields the text as the file
// store itself writes it.
std::string rewritten(const std::optional<std::string>& content) {
  if (!content) return "";
  in_temporary_folder scratch;
  write_file("record.dat", *content);
  bool journal = journal_on();
  // The commit passes no change to journal, so the journal is switched off for it. The earlier
  // setting is put back before the check, whether or not the rewrite worked.
  use_journal(false);
  record_rewrite file;
  store_error err = file.open();
  if (!err) err = file.commit(nullptr);
  use_journal(journal);
  EXPECT_FALSE(err) << describe(err);
  return read_file("record.dat").value_or("");
}

}  // namespace quendavor::testing
