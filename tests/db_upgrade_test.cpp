// A database of schema version 2, as the program before version 3 kept it (its schema in
// tests/fixtures/schema_version_2.sql, its journal entries written by the program, XXH3 digests,
// each chained to the entry before), upgraded by init in one transaction: every account and
// entry kept, the old entries still verifying beside the new, the accounts working on; and an
// upgrade refused, changing nothing, where the old journal does not verify.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "db_store/db_journal_check.h"
#include "db_store/db_store.h"
#include "db_store/db_undo.h"
#include "db_store/schema.h"
#include "journal/digest.h"
#include "journal/journal.h"
#include "tests/test_database.h"
#include "tests/test_files.h"

namespace quendavor::testing {
namespace {

// Builds an old database by hand and then upgrades it. SetUp creates the database, loads the old
// schema, inserts two accounts and has add_v2_entry store two journal entries; owner_ is the
// connection these steps share with the tests. The tests call init_schema, then compare what value
// reads from the tables and what verify_db_journal or the returned error says. In the first test
// the steps build on one another, because the expected sequence numbers and balances count the
// entries made before.
const std::string maria_line = without_newline(maria);
const std::string jose_line = without_newline(jose);
// Maria's row once 250.5 is added to her 5000, with the balance written to six decimals.
const std::string maria_richer =
    "101 Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 saving 5250.500000 12/25/2021";

// A file that cannot be opened gives an empty string, so a missing fixture shows up as failing
// inserts in SetUp.
std::string text_of_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// write_entry gets this function together with &text, which arrives here as the first argument, so
// the pieces join into the entry's whole text.
bool put_into(void* to, std::string_view piece) {
  static_cast<std::string*>(to)->append(piece);
  return true;
}

// One digest covers the whole list; the callers here pass a single line, which gives the digest of
// one account's row.
std::string xxh3_rows(const std::vector<std::string>& lines) {
  digest rows;
  for (const std::string& line : lines) add_row(rows, line);
  return rows.hex();
}

// The database of one test, made at version 2.
class SchemaUpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A database cannot be dropped from a session inside it, so this connection goes to the
    // server's usual database and owner_ later opens the new one.
    db_connection server(server_conninfo());
    ASSERT_FALSE(server.open());
    // Both tests use the same name within a process, and an aborted run can leave its database
    // behind; FORCE ends sessions still open in it.
    ASSERT_FALSE(server.run(("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)").c_str()));
    ASSERT_FALSE(server.run(("CREATE DATABASE " + name_).c_str()));
    std::string conninfo = superuser_conninfo();
    // Everything from dbname= to the end is replaced, so settings after it are lost; with no
    // dbname= at all, replace throws std::out_of_range.
    conninfo.replace(conninfo.find("dbname="), std::string::npos, "dbname=" + name_);
    owner_ = std::make_unique<db_connection>(conninfo + " user=postgres");
    ASSERT_FALSE(owner_->open());
    std::string schema =
        text_of_file(std::string(QUENDAVOR_SOURCE_DIR) + "/tests/fixtures/schema_version_2.sql");
    ASSERT_FALSE(owner_->run_script(("BEGIN;\n" + schema + "\nCOMMIT;").c_str()));
    // Maria and Jose imported, then a deposit of 250.5 to Maria, as version 2 journaled them.
    for (auto [position, line] : {std::pair{1, maria_line}, {2, jose_line}}) {
      // The row is split on spaces, w[1] being the number and w[9] the balance, so a space inside
      // a name or address would shift the later fields. A date such as 3/14/1990 is split again
      // into 3, 14 and 1990.
      ASSERT_FALSE(owner_->run(
          "INSERT INTO quendavor.accounts (position, acc_no, name, dob_month, dob_day, dob_year, "
          "age, address, citizenship_no, phone, account_type, amount, deposit_month, "
          "deposit_day, deposit_year) SELECT $1, (w[1])::int4, convert_to(w[2], 'UTF8'), "
          "split_part(w[3], '/', 1)::int4, split_part(w[3], '/', 2)::int4, split_part(w[3], '/', "
          "3)::int4, w[4]::int4, convert_to(w[5], 'UTF8'), convert_to(w[6], 'UTF8'), "
          "w[7]::float8, convert_to(w[8], 'UTF8'), w[9]::float4, split_part(w[10], '/', "
          "1)::int4, split_part(w[10], '/', 2)::int4, split_part(w[10], '/', 3)::int4 FROM "
          "string_to_array($2, ' ') w",
          sql_values().int8(position).text(line)));
    }
    // The first entry has none before it, so no_digest stands where the deposit below passes
    // digest_of(marker).
    std::string marker = marker_text({1, "2026-12-01T10:00:00Z", "postgres", "bank"},
                                     "outside-change", 0, digest_of(maria + jose), no_digest);
    add_v2_entry(1, std::nullopt, "outside-change", "", digest_of(maria + jose), marker);
    for (auto [acc_no, line] : {std::pair{101, maria_line}, {102, jose_line}}) {
      // Entry 1 has one digest over both accounts together; these rows add a digest for each
      // account alone.
      ASSERT_FALSE(owner_->run("INSERT INTO quendavor.imported VALUES (1, $1, $2)",
                               sql_values().int4(acc_no).text(xxh3_rows({line}))));
    }
    journal_change deposit{.op = "deposit", .account = 101, .amounts = {"250.500000"}};
    deposit.before.add(maria_line);
    deposit.after.add(maria_richer);
    std::string text;
    ASSERT_TRUE(write_entry({2, "2026-12-01T10:05:00Z", "maria", "branch-3"}, &deposit,
                            xxh3_rows({maria_line}), xxh3_rows({maria_richer}), digest_of(marker),
                            put_into, &text, entry_digests::of_account_rows));
    add_v2_entry(2, 101, "deposit", xxh3_rows({maria_line}), xxh3_rows({maria_richer}), text);
    // Brings the table in line with the entry just written, 5000 + 250.5; otherwise the row would
    // contradict the deposit.
    ASSERT_FALSE(owner_->run("UPDATE quendavor.accounts SET amount = 5250.5 WHERE acc_no = 101"));
  }
  // owner_ goes first so that its session is closed before the drop. gtest also calls this after a
  // failed assertion in SetUp, when owner_ may still be empty.
  void TearDown() override {
    owner_.reset();
    db_connection server(server_conninfo());
    if (!server.open()) {
      (void)server.run(("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)").c_str());
    }
  }

  // The values must be added in the order $1 to $7. The WITH stores the entry and its text in one
  // statement, so neither can stand without the other, and the digest is taken over that same
  // text.
  void add_v2_entry(long seq, std::optional<int> account, const char* op, const std::string& before,
                    const std::string& after, const std::string& text) {
    sql_values values;
    values.int8(seq);
    if (account) {
      values.int4(*account);
    } else {
      values.null_int4();
    }
    values.text(op);
    if (before.empty()) {
      // An entry with no digest of the rows before stores SQL NULL, not an empty string.
      values.null_text();
    } else {
      values.text(before);
    }
    values.text(after).text(digest_of(text)).bytes(text);
    ASSERT_FALSE(
        owner_->run("WITH entry AS (INSERT INTO quendavor.journal (seq, account, op, rows_before, "
                    "rows_after, digest) VALUES ($1, $2, $3, $4, $5, $6)) "
                    "INSERT INTO quendavor.journal_text VALUES ($1, 0, $7)",
                    values));
  }
  // Gives the first column of the first row; no rows and a NULL both read as "".
  std::string value(const std::string& sql) {
    store_error err;
    sql_result rows = owner_->run(sql.c_str(), {}, err);
    EXPECT_FALSE(err) << describe(err);
    return rows.rows() == 0 || rows.is_null(0, 0) ? "" : std::string(rows.bytes(0, 0));
  }

  // The process id keeps test processes that run at the same time on separate databases.
  std::string name_ = "quendavor_upgrade_" + std::to_string(getpid());
  std::unique_ptr<db_connection> owner_;
};

TEST_F(SchemaUpgradeTest, InitUpgradesKeepingEveryAccountAndEntryAndTheOldEntriesStillVerify) {
  ASSERT_EQ(verify_db_journal(*owner_).result, journal_report::verdict::unreadable)
      << "a version 2 journal is read by the program that made it";
  init_report report;
  store_error err = init_schema(*owner_, {}, report);
  ASSERT_FALSE(err) << describe(err);
  EXPECT_EQ(report.upgraded_from, 2);
  EXPECT_FALSE(report.created);
  EXPECT_EQ(value("SELECT version::text FROM quendavor.schema_version"), "3");
  EXPECT_EQ(value("SELECT string_agg(convert_from(line, 'UTF8'), '|' ORDER BY position) FROM "
                  "quendavor.accounts"),
            maria_richer + "|" + jose_line);
  journal_report verified = verify_db_journal(*owner_);
  ASSERT_EQ(verified.result, journal_report::verdict::clean) << verified.problem;
  // The two old entries and the one the upgrade itself adds as seq 3.
  EXPECT_EQ(verified.entries, 3);
  EXPECT_EQ(verified.notes.back(),
            "seq 3: the journal moved to the database's own functions (an upgrade of its "
            "schema), which recorded every account's rows as they stood");

  // The accounts work on: a deposit through the store's functions, then the old deposit and
  // the new undone, each verifying.
  std::string conninfo = superuser_conninfo();
  conninfo.replace(conninfo.find("dbname="), std::string::npos, "dbname=" + name_);
  db_store clerk(conninfo + " user=postgres");
  ASSERT_FALSE(clerk.connect());
  std::unique_ptr<account_change> change = clerk.change(101, err);
  account_record record;
  // The loop answers one record at a time until next returns false. Account 101 has one record, so
  // 10 is added once: 5250.5 + 10 = 5260.5.
  while (change->next(record)) {
    change->answer({.what = record_answer::kind::deposit, .amount = 10});
  }
  ASSERT_FALSE(change->commit());
  EXPECT_EQ(value("SELECT amount::text FROM quendavor.accounts WHERE acc_no = 101"), "5260.5");
  verified = verify_db_journal(*owner_);
  ASSERT_EQ(verified.result, journal_report::verdict::clean) << verified.problem;
  long undo_seq = 0, at_end = 0;
  // The newest goes first: seq 4 is the new deposit and seq 2 the old one, so 5260.5 - 10 =
  // 5250.5, and less 250.5 leaves 5000.
  ASSERT_FALSE(undo_db_change(*owner_, 4, undo_seq, at_end));
  err = undo_db_change(*owner_, 2, undo_seq, at_end);
  ASSERT_FALSE(err) << describe(err);
  EXPECT_EQ(value("SELECT amount::text FROM quendavor.accounts WHERE acc_no = 101"), "5000");
  verified = verify_db_journal(*owner_);
  EXPECT_EQ(verified.result, journal_report::verdict::clean) << verified.problem;
  // Three entries after the upgrade, one deposit and two undos make six.
  EXPECT_EQ(verified.entries, 6);
}

TEST_F(SchemaUpgradeTest, AnOldJournalThatDoesNotVerifyIsNotUpgradedAndNothingChanges) {
  // Jose's balance changed by hand since the import: the upgrade would bury it.
  ASSERT_FALSE(owner_->run("UPDATE quendavor.accounts SET amount = 1000000 WHERE acc_no = 102"));
  init_report report;
  // Account 102 has no entry after the import, so the mismatch is reported at seq 1.
  EXPECT_EQ(reason_of(init_schema(*owner_, {}, report)),
            "its journal does not verify (seq 1): account 102 is not as the import of this entry "
            "left it: it was changed outside the program; the upgrade would hide it, so nothing "
            "was changed (quendavor-journal verify, with the quendavor that made it, tells more)");
  EXPECT_EQ(value("SELECT version::text FROM quendavor.schema_version"), "2");
  // Still the two entries from SetUp: the refused upgrade left no entry of its own.
  EXPECT_EQ(value("SELECT count(*)::text FROM quendavor.journal"), "2");
}

}  // namespace
}  // namespace quendavor::testing
