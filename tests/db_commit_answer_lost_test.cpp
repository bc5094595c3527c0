// Each way a change's answer can be lost with its server, and what the clerk is told: the
// server away while the clerk answered (the change goes on when it is back), the answer lost
// after the change was committed (saved, and so told), after it was given up (not saved, and
// so told), and a server away past the bound (neither: not known, and so told; the key tells
// later). On a server of the test's own, since what it does to commits would hold up every
// other test's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "db_store/db_store.h"
#include "db_store/schema.h"
#include "db_store/transfer.h"
#include "tests/dialogue.h"
#include "tests/own_server.h"
#include "tests/test_files.h"

namespace quendavor::testing {
namespace {

own_server& server() {
  static own_server made;
  return made;
}

std::string value_of(db_connection& db, const std::string& sql) {
  store_error err;
  sql_result rows = db.run(sql.c_str(), {}, err);
  return err || rows.rows() == 0 || rows.is_null(0, 0) ? "" : std::string(rows.bytes(0, 0));
}

// Waits (at most 10 s) until a session of the program waits as waiting (SQL on
// pg_stat_activity's columns) says.
bool program_waits(db_connection& admin, const std::string& waiting) {
  const std::string sql =
      "SELECT pid::text FROM pg_stat_activity WHERE application_name = 'quendavor' AND pid <> "
      "pg_backend_pid() AND " +
      waiting;
  for (int i = 0; i < 1000; ++i) {
    if (!value_of(admin, sql).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void end_programs_sessions(db_connection& admin) {
  EXPECT_FALSE(
      admin.run("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = "
                "'quendavor' AND pid <> pg_backend_pid() AND state = 'active'"));
}

class AnswerLostTest : public dialogue_test {
 protected:
  void SetUp() override {
    unsetenv("QUENDAVOR_TEST_STORE");
    dialogue_test::SetUp();
    db_connection admin(server().conninfo("postgres"));
    ASSERT_FALSE(admin.open());
    ASSERT_FALSE(admin.run("DROP DATABASE IF EXISTS bank WITH (FORCE)"));
    ASSERT_FALSE(admin.run("CREATE DATABASE bank"));
    db_connection bank(server().conninfo("bank"));
    ASSERT_FALSE(bank.open());
    init_report report;
    ASSERT_FALSE(init_schema(bank, {}, report));
    write_file("import.dat", maria);
    transfer_counts counts;
    ASSERT_FALSE(import_records(bank, "import.dat", false, counts));
    ASSERT_FALSE(admin_.open());
  }
  void TearDown() override {
    if (admin_.is_open() || !admin_.open()) {
      (void)admin_.run("ALTER SYSTEM RESET synchronous_standby_names");
      (void)admin_.run("SELECT pg_reload_conf()");
    }
    dialogue_test::TearDown();
  }
  // From now on a commit is made, then waits for a standby's word that never comes.
  void commits_wait() {
    ASSERT_FALSE(admin_.run("ALTER SYSTEM SET synchronous_standby_names = 'nobody'"));
    ASSERT_FALSE(admin_.run("SELECT pg_reload_conf()"));
  }
  void commits_go_on() {
    ASSERT_FALSE(admin_.run("ALTER SYSTEM RESET synchronous_standby_names"));
    ASSERT_FALSE(admin_.run("SELECT pg_reload_conf()"));
  }
  std::string balance() {
    db_connection bank(server().conninfo("bank"));
    EXPECT_FALSE(bank.open());
    return value_of(bank, "SELECT amount::text FROM quendavor.accounts WHERE acc_no = 101");
  }
  std::string deposits() {
    db_connection bank(server().conninfo("bank"));
    EXPECT_FALSE(bank.open());
    return value_of(bank, "SELECT count(*)::text FROM quendavor.journal WHERE op = 'deposit'");
  }
  // A deposit of 250 to account 101, with lose run while it is in hand; what was shown.
  std::string deposit(std::chrono::seconds wait, const std::function<void()>& lose,
                      bool at_the_amount = false) {
    db_store clerk(server().conninfo("bank"), &store_messages(),
                   {.wait = wait, .deadline = std::chrono::seconds(10)});
    EXPECT_FALSE(clerk.connect());
    use_store(clerk);
    std::thread losing;
    std::string typed = at_the_amount ? "101 1 \x01"
                                        "250 0"
                                      : "101 1 250 0";
    std::vector<std::function<void()>> meanwhile;
    if (at_the_amount) {
      meanwhile.push_back(lose);
    } else {
      losing = std::thread(lose);
    }
    std::string shown = run_session_from(screen::transact, typed, meanwhile);
    if (losing.joinable()) losing.join();
    return shown;
  }

  db_connection admin_{server().conninfo("postgres")};
};

const std::string asked =
    "Enter the account no. of the Client:\n\nDo you want to\n1.Deposit\n2.Withdraw?\n\nEnter "
    "your choice(1 for deposit and 2 for withdraw):Enter the amount you want to deposit:P ";
const std::string go_on = "\nEnter 1 to go to the main menu and 0 to exit:\f" + closing;

TEST_F(AnswerLostTest, TheServerAwayWhileTheClerkAnswersHoldsUpNothing) {
  std::string shown = deposit(
      std::chrono::seconds(30),
      [this] {
        ASSERT_TRUE(server().pause("immediate"));
        ASSERT_TRUE(server().resume());
      },
      true);
  EXPECT_EQ(shown, asked + "\n\nDeposited successfully!" + go_on);
  EXPECT_EQ(balance(), "5250");
  EXPECT_EQ(deposits(), "1");
}

TEST_F(AnswerLostTest, ACommitMadeAsItsAnswerWasLostIsToldSaved) {
  commits_wait();
  std::string shown = deposit(std::chrono::seconds(30), [this] {
    ASSERT_TRUE(program_waits(admin_, "wait_event = 'SyncRep'"));
    end_programs_sessions(admin_);
    commits_go_on();
  });
  EXPECT_EQ(shown, asked + "\n\nDeposited successfully!" + go_on);
  EXPECT_EQ(balance(), "5250");
  EXPECT_EQ(deposits(), "1");
}

TEST_F(AnswerLostTest, AChangeGivenUpAsItsAnswerWasLostIsToldNotSaved) {
  db_connection holder(server().conninfo("bank"));
  ASSERT_FALSE(holder.open());
  ASSERT_FALSE(holder.run("BEGIN"));
  ASSERT_FALSE(holder.run("SELECT FROM quendavor.accounts WHERE acc_no = 101 FOR UPDATE"));
  std::string shown = deposit(std::chrono::seconds(30), [this] {
    ASSERT_TRUE(program_waits(admin_, "wait_event_type = 'Lock'"));
    end_programs_sessions(admin_);
  });
  ASSERT_FALSE(holder.run("ROLLBACK"));
  EXPECT_EQ(shown, asked +
                       "\n\nThe change was NOT saved: the connection to the database was lost "
                       "before the change was saved (terminating connection due to "
                       "administrator command); asked again, the database does not have it, so "
                       "it may be made again\a" +
                       go_on);
  EXPECT_EQ(balance(), "5000");
  EXPECT_EQ(deposits(), "0");
}

TEST_F(AnswerLostTest, AServerAwayPastTheBoundLeavesTheChangeNotKnownAndSaysSo) {
  commits_wait();
  std::string shown = deposit(std::chrono::seconds(2), [this] {
    ASSERT_TRUE(program_waits(admin_, "wait_event = 'SyncRep'"));
    admin_.close();
    ASSERT_TRUE(server().pause("immediate"));
  });
  ASSERT_TRUE(server().resume());
  EXPECT_NE(shown.find("\n\nThe change was NOT saved: the connection to the database was lost as "
                       "the change was sent ("),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("and whether it was saved is not known: the database could not be asked "
                       "within 2 s; quendavor-journal history shows the account's changes once "
                       "it can be\a"),
            std::string::npos)
      << shown;
  EXPECT_TRUE(
      errors().find("quendavor: waiting for the database, which cannot be reached now; at most "
                    "2 s\n") != std::string::npos)
      << errors();
  // The commit was on the server's disk: once the server is back, the key would have told.
  EXPECT_EQ(balance(), "5250");
}

}  // namespace
}  // namespace quendavor::testing
