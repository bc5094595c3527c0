// What the database itself allows a clerk, tried as a clerk would try it with psql and a clerk's
// login: no table changed but through the store's functions, and those only with the account's
// rows as they are; entries whose who, when and digests the server writes; no lock a clerk can
// take that stops another; and a wait for a lock bounded, the clerk told, the menu working on.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "db_store/db_store.h"
#include "tests/dialogue.h"
#include "tests/test_database.h"

namespace quendavor::testing {
namespace {

using clock = std::chrono::steady_clock;

const std::string maria_line = without_newline(maria);
const std::string jose_line = without_newline(jose);

class DbRightsTest : public dialogue_test {
 protected:
  void SetUp() override {
    setenv("QUENDAVOR_TEST_STORE", "postgresql", 1);
    dialogue_test::SetUp();
    import_into_database(maria + jose);
    ASSERT_FALSE(clerk_.open());
  }
  // Runs sql as the clerk; the SQLSTATE of its failure (empty: it did not fail).
  std::string refused(const std::string& sql, const sql_values& values = {}) {
    store_error err = clerk_.run(sql.c_str(), values);
    if (!err) return {};
    std::string state = clerk_.sqlstate();
    (void)clerk_.run("ROLLBACK");
    return state;
  }
  long entries() { return std::stol(*query_value("SELECT count(*) FROM quendavor.journal")); }

  db_connection clerk_{clerk_conninfo()};
};

std::string key(char c) {
  return std::string(16, c);
}

TEST_F(DbRightsTest, NoTableChangesButThroughTheStoresFunctions) {
  struct refusal {
    const char* what;
    std::string sql;
  };
  const std::string columns =
      "acc_no, name, dob_month, dob_day, dob_year, age, address, citizenship_no, phone, "
      "account_type, amount, deposit_month, deposit_day, deposit_year, name_key, line";
  const refusal cases[] = {
      {"a balance raised", "UPDATE quendavor.accounts SET amount = 1000000 WHERE acc_no = 102"},
      {"an address changed", "UPDATE quendavor.accounts SET address = 'x'"},
      {"an account opened", "INSERT INTO quendavor.accounts (" + columns +
                                ") SELECT 777, name, dob_month, dob_day, dob_year, age, address, "
                                "citizenship_no, phone, account_type, amount, deposit_month, "
                                "deposit_day, deposit_year, name_key, line FROM "
                                "quendavor.accounts WHERE acc_no = 101"},
      {"an account removed", "DELETE FROM quendavor.accounts WHERE acc_no = 102"},
      {"the accounts emptied", "TRUNCATE quendavor.accounts"},
      {"a damaged line added", "INSERT INTO quendavor.damaged (text, lines) VALUES ('x', 0)"},
      {"an entry by another clerk",
       "INSERT INTO quendavor.journal (seq, account, op, digest, format, prev) VALUES (99, 102, "
       "'deposit', 'x', 3, 'x')"},
      {"an entry's text", "INSERT INTO quendavor.journal_text VALUES (99, 0, 'x')"},
      {"an entry changed", "UPDATE quendavor.journal SET op = 'deposit'"},
      {"an entry taken out", "DELETE FROM quendavor.journal"},
      {"the journal emptied", "TRUNCATE quendavor.journal, quendavor.journal_text"},
      {"an account's head moved", "UPDATE quendavor.account_heads SET last_seq = 0"},
      {"the seal changed", "DELETE FROM quendavor.unsealed"},
      {"a seq taken", "SELECT nextval('quendavor.journal_seq')"},
      {"a table of one's own", "CREATE TABLE quendavor.mine (x int)"},
      {"a function of one's own",
       "CREATE FUNCTION quendavor.mine() RETURNS int LANGUAGE sql RETURN 1"},
      {"the entry writer called",
       "SELECT quendavor.add_entry(102, 'deposit', '', NULL, '', "
       "'x', NULL, NULL, NULL)"},
      {"an import's marker", "SELECT quendavor.mark_every_account('outside-change', 'x')"},
      // No lock of a clerk's own stops another clerk: rows and tables are locked only by the
      // functions, each a transaction of its own.
      {"a row held", "SELECT FROM quendavor.accounts WHERE acc_no = 101 FOR UPDATE"},
      {"a row shared", "SELECT FROM quendavor.accounts WHERE acc_no = 101 FOR SHARE"},
      {"the table locked", "LOCK TABLE quendavor.accounts IN ROW EXCLUSIVE MODE"},
      {"the heads locked", "LOCK TABLE quendavor.account_heads IN ACCESS EXCLUSIVE MODE"},
  };
  const std::string before = exported_from_database();
  const long entries_before = entries();
  for (const refusal& c : cases) {
    ASSERT_FALSE(clerk_.run("BEGIN"));
    EXPECT_EQ(refused(c.sql), "42501") << c.what;  // insufficient_privilege
    (void)clerk_.run("ROLLBACK");
  }
  EXPECT_EQ(exported_from_database(), before);
  EXPECT_EQ(entries(), entries_before);
}

TEST_F(DbRightsTest, TheFunctionsTakeOnlyTheAccountsRowsAsTheyAreAndWhatAnOpMayChange) {
  const std::string richer =
      "101 Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 saving "
      "1000000.000000 12/25/2021";
  const std::string renamed =
      "101 Mallory 3/14/1990 31 Cebu 4471209 9171234567.000000 saving "
      "5001.000000 12/25/2021";
  const std::string deposited =
      "101 Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 saving "
      "5001.000000 12/25/2021";
  const std::string change = "SELECT FROM quendavor.change_rows($1, $2, $3, $4, $5, $6, false)";
  struct call {
    const char* what;
    std::vector<std::string> read, lines;
    const char* op;
    std::string sqlstate;
  };
  const call cases[] = {
      {"rows that are not the account's", {richer}, {deposited}, "deposit", "QV001"},
      {"no rows at all", {}, {}, "deposit", "QV001"},
      {"a deposit that renames", {maria_line}, {renamed}, "deposit", "22023"},
      {"an update that changes the balance", {maria_line}, {deposited}, "update", "22023"},
      {"a line not in the line format",
       {maria_line},
       {"101 Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 saving 1e6 12/25/2021"},
       "deposit",
       "22P02"},
      {"an op of another function", {maria_line}, {maria_line}, "remove", "22023"},
  };
  const std::string before = exported_from_database();
  const long entries_before = entries();
  char k = 'a';
  for (const call& c : cases) {
    sql_values values;
    values.int4(101)
        .bytes_array(c.read)
        .bytes_array(c.lines)
        .text(c.op)
        .text_array({"1.000000"})
        .bytes(key(k++));
    EXPECT_EQ(refused(change, values), c.sqlstate) << c.what;
  }
  EXPECT_EQ(refused("SELECT FROM quendavor.open_account($1, $2, false)",
                    sql_values()
                        .bytes("103 Ana 1/1/1990 30 Cebu 1 1.000000 saving inf 1/1/2020")
                        .bytes(key('z'))),
            "22023")
      << "a balance that is no finite float";
  EXPECT_EQ(
      refused("SELECT FROM quendavor.undo_change(1, 1, $1, false)", sql_values().bytes(key('y'))),
      "QV006")
      << "an undo of the import's marker";
  EXPECT_EQ(exported_from_database(), before);
  EXPECT_EQ(entries(), entries_before);

  // Called by hand as it should be, the function records who called it, from where, as the
  // server knows them: the clerk's database login, whatever the program would have said.
  sql_values values;
  values.int4(101)
      .bytes_array({maria_line})
      .bytes_array({deposited})
      .text("deposit")
      .text_array({"1.000000"})
      .bytes(key('k'));
  EXPECT_EQ(refused(change, values), "");
  nlohmann::json entry = nlohmann::json::parse(journal_texts().back());
  EXPECT_EQ(entry["clerk"], "quendavor_test_clerk");
  EXPECT_EQ(entry["host"], "local");
  EXPECT_EQ(entry["key"], "6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b");
  // The same key again is the same change: it is not made twice.
  values = sql_values();
  values.int4(101)
      .bytes_array({deposited})
      .bytes_array({deposited})
      .text("deposit")
      .text_array({"0.000000"})
      .bytes(key('k'));
  EXPECT_EQ(refused(change, values), "QV003");
}

TEST_F(DbRightsTest, AChangeThatCannotGetItsAccountInTimeIsNotSavedAndTheMenuWorksOn) {
  // The owner's psql holds account 101's row.
  db_connection holder(superuser_conninfo());
  ASSERT_FALSE(holder.open());
  ASSERT_FALSE(holder.run("BEGIN"));
  ASSERT_FALSE(holder.run("SELECT FROM quendavor.accounts WHERE acc_no = 101 FOR UPDATE"));
  db_store waiting(clerk_conninfo(), nullptr, {.lock_wait = std::chrono::seconds(1)});
  ASSERT_FALSE(waiting.connect());
  use_store(waiting);
  auto started = clock::now();
  std::string shown = run_session_from(screen::transact, "101 1 5 0");
  auto took = clock::now() - started;
  EXPECT_LT(took, std::chrono::seconds(2));  // the lock's timeout and a second
  EXPECT_NE(shown.find("The change was NOT saved: another session holds account 101 and did not "
                       "let it go in time; nothing was changed\a"),
            std::string::npos)
      << shown;
  shown = run_session_from(screen::menu, "3 102 1 5 0");  // the next operation works
  EXPECT_NE(shown.find("Deposited successfully!"), std::string::npos) << shown;
  ASSERT_FALSE(holder.run("ROLLBACK"));
  EXPECT_EQ(exported_from_database(),
            maria +
                "102 Jose 1/2/1985 40 Davao 1234 9181112222.000000 current -195.000000 "
                "1/5/2022\n");
}

}  // namespace
}  // namespace quendavor::testing
