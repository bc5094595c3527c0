// A commit whose answer the server takes with it: the change was made, and the clerk must be
// told so. On a server of this test's own, a commit waits for a standby that never comes (a
// commit made, and not yet answered); the test then ends the clerk's server process, as a
// restart would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "db_store/db_store.h"
#include "db_store/schema.h"
#include "db_store/transfer.h"
#include "tests/own_server.h"
#include "tests/test_files.h"

namespace quendavor::testing {
namespace {

std::string value_of(db_connection& db, const std::string& sql) {
  store_error err;
  sql_result rows = db.run(sql.c_str(), {}, err);
  EXPECT_FALSE(err) << sql << ": " << describe(err);
  return err || rows.rows() == 0 || rows.is_null(0, 0) ? "" : std::string(rows.bytes(0, 0));
}

TEST(CommitAnswerLostTest, AChangeCommittedAsTheServerWentIsToldSaved) {
  own_server server;
  db_connection admin(server.conninfo("postgres"));
  ASSERT_FALSE(admin.open());
  ASSERT_FALSE(admin.run("CREATE DATABASE bank"));
  db_connection bank(server.conninfo("bank"));
  ASSERT_FALSE(bank.open());
  init_report report;
  ASSERT_FALSE(init_schema(bank, {}, report));
  write_file("record.dat",
             "101 Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 saving 5000.000000 "
             "12/25/2021\n");
  transfer_counts counts;
  ASSERT_FALSE(import_records(bank, "record.dat", false, counts));
  // From now on a commit is made, then waits for a standby's word that never comes.
  ASSERT_FALSE(admin.run("ALTER SYSTEM SET synchronous_standby_names = 'nobody'"));
  ASSERT_FALSE(admin.run("SELECT pg_reload_conf()"));

  db_store clerk(server.conninfo("bank"));
  ASSERT_FALSE(clerk.connect());
  int backend = clerk.connection().backend_pid();
  store_error committed = failed_check("commit", "test", "not yet");
  std::thread deposit([&] {
    store_error err;
    std::unique_ptr<account_change> change = clerk.change(101, err);
    account_record r;
    while (change && change->next(r)) {
      change->answer({.what = record_answer::kind::deposit, .amount = 250});
    }
    committed = change ? change->commit() : err;
  });
  const std::string waiting =
      "SELECT wait_event FROM pg_stat_activity WHERE pid = " + std::to_string(backend);
  for (int i = 0; i < 1000 && value_of(admin, waiting) != "SyncRep"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(value_of(admin, waiting), "SyncRep");
  // The server process goes, its answer with it; then commits wait no more.
  ASSERT_FALSE(admin.run("SELECT pg_terminate_backend($1)", sql_values().int4(backend)));
  ASSERT_FALSE(admin.run("ALTER SYSTEM RESET synchronous_standby_names"));
  ASSERT_FALSE(admin.run("SELECT pg_reload_conf()"));
  deposit.join();
  EXPECT_FALSE(committed) << describe(committed);
  EXPECT_EQ(value_of(bank, "SELECT amount::text FROM quendavor.accounts"), "5250");
  EXPECT_EQ(value_of(bank, "SELECT count(*)::text FROM quendavor.journal WHERE op = 'deposit'"),
            "1");
}

}  // namespace
}  // namespace quendavor::testing
