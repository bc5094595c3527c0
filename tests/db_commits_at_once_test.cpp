// Deposits of two clerks at once on the database store: to different accounts they commit
// together, neither waiting for the other's commit; to one account they follow one another, the
// second waiting on the account's row lock until the first is let go. On a server of this
// test's own, every commit waits for a synchronous standby that never comes, so a change stays
// where it waits, and the server's view of its sessions (pg_stat_activity) tells on what.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "db_store/db_store.h"
#include "db_store/schema.h"
#include "db_store/transfer.h"
#include "tests/own_server.h"
#include "tests/test_files.h"

namespace quendavor::testing {
namespace {

using namespace std::chrono_literals;

// One clerk's session, and a deposit it makes in a thread of its own.
class clerk {
 public:
  explicit clerk(const std::string& conninfo) : store_(conninfo) {
    connected_ = store_.connect();
    if (!connected_) pid_ = store_.connection().backend_pid();
  }
  ~clerk() { finish(); }
  clerk(const clerk&) = delete;
  clerk& operator=(const clerk&) = delete;

  const store_error& connected() const { return connected_; }
  int pid() const { return pid_; }

  // Starts a deposit of amount to every record of acc_no.
  void deposit(int acc_no, float amount) {
    saving_ = std::thread([this, acc_no, amount] {
      store_error err;
      std::unique_ptr<account_change> change = store_.change(acc_no, err);
      account_record r;
      while (change && change->next(r)) {
        change->answer({.what = record_answer::kind::deposit, .amount = amount});
      }
      saved_ = change ? change->commit() : err;
    });
  }
  // Waits for the deposit to end; empty when it was saved.
  const store_error& finish() {
    if (saving_.joinable()) saving_.join();
    return saved_;
  }

 private:
  db_store store_;
  store_error connected_;
  int pid_ = 0;
  std::thread saving_;
  store_error saved_ = failed_check("deposit", "test", "never made");
};

class CommitsAtOnceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(admin_.open());
    ASSERT_FALSE(admin_.run("CREATE DATABASE bank"));
    ASSERT_FALSE(bank_.open());
    init_report report;
    ASSERT_FALSE(init_schema(bank_, {}, report));
    write_file("record.dat", maria + jose);
    transfer_counts counts;
    ASSERT_FALSE(import_records(bank_, "record.dat", false, counts));
    // From now on every commit is made, then waits for a standby's word that never comes.
    // Sessions that begin after the reload are sure to have read it.
    ASSERT_FALSE(admin_.run("ALTER SYSTEM SET synchronous_standby_names = 'nobody'"));
    ASSERT_FALSE(admin_.run("SELECT pg_reload_conf()"));
  }

  // Commits wait no more: those waiting go on, those to come do not wait.
  void let_every_commit_go() {
    EXPECT_FALSE(admin_.run("ALTER SYSTEM RESET synchronous_standby_names"));
    EXPECT_FALSE(admin_.run("SELECT pg_reload_conf()"));
  }

  std::string value_of(const std::string& sql) {
    store_error err;
    sql_result rows = bank_.run(sql.c_str(), {}, err);
    EXPECT_FALSE(err) << sql << ": " << describe(err);
    return err || rows.rows() == 0 || rows.is_null(0, 0) ? "" : std::string(rows.bytes(0, 0));
  }

  // What the server process pid waits on: "IPC/SyncRep" for a commit waiting for the
  // standby, "Lock/..." for a lock another transaction holds; "" for nothing.
  std::string wait_of(int pid) {
    return value_of(
        "SELECT coalesce(wait_event_type || '/' || wait_event, '') FROM pg_stat_activity "
        "WHERE pid = " +
        std::to_string(pid));
  }

  // Whether holds() came true within a bound, asked every few milliseconds.
  static bool comes_true(const std::function<bool()>& holds) {
    auto until = std::chrono::steady_clock::now() + 20s;
    while (!holds()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // The journal's deposits: each one's account, digest and the digest it chains to, in seq order.
  std::string deposits_chained() {
    return value_of(
        "SELECT string_agg(account || ' ' || digest || ' ' || prev, E'\\n' ORDER BY seq) "
        "FROM quendavor.journal WHERE op = 'deposit'");
  }

  own_server server_;
  db_connection admin_{server_.conninfo("postgres")};
  db_connection bank_{server_.conninfo("bank")};
};

TEST_F(CommitsAtOnceTest, DepositsToTwoAccountsWaitForTheirCommitsTogether) {
  clerk first(server_.conninfo("bank")), second(server_.conninfo("bank"));
  ASSERT_FALSE(first.connected()) << describe(first.connected());
  ASSERT_FALSE(second.connected()) << describe(second.connected());
  first.deposit(101, 250);
  second.deposit(102, 100);
  // Both made their change and wait at their commits at one moment: neither holds anything
  // the other needs while it waits.
  const std::string both_waiting =
      "SELECT count(*)::text FROM pg_stat_activity WHERE wait_event = 'SyncRep' AND pid IN (" +
      std::to_string(first.pid()) + ", " + std::to_string(second.pid()) + ")";
  EXPECT_TRUE(comes_true([&] { return value_of(both_waiting) == "2"; }))
      << "the first waits on " << wait_of(first.pid()) << ", the second on "
      << wait_of(second.pid());
  let_every_commit_go();
  EXPECT_FALSE(first.finish()) << describe(first.finish());
  EXPECT_FALSE(second.finish()) << describe(second.finish());
  EXPECT_EQ(value_of("SELECT string_agg(acc_no || ' ' || amount, ',' ORDER BY acc_no) "
                     "FROM quendavor.accounts"),
            "101 5250,102 -100");
  // Each entry chains to its own account's last entry, the import's marker, not to the other.
  const std::string marker =
      value_of("SELECT digest FROM quendavor.journal WHERE op = 'outside-change'");
  EXPECT_EQ(value_of("SELECT count(*)::text FROM quendavor.journal WHERE op = 'deposit' AND "
                     "prev = '" +
                     marker + "'"),
            "2")
      << deposits_chained();
}

TEST_F(CommitsAtOnceTest, DepositsToOneAccountFollowOneAnotherOnItsRowLock) {
  clerk first(server_.conninfo("bank")), second(server_.conninfo("bank"));
  ASSERT_FALSE(first.connected()) << describe(first.connected());
  ASSERT_FALSE(second.connected()) << describe(second.connected());
  first.deposit(101, 250);
  ASSERT_TRUE(comes_true([&] { return wait_of(first.pid()) == "IPC/SyncRep"; }))
      << "the first waits on " << wait_of(first.pid());
  // The second waits on a lock the first holds through its commit, not for a commit of its
  // own, and stays so while the first is held.
  second.deposit(101, 100);
  EXPECT_TRUE(comes_true([&] { return wait_of(second.pid()).starts_with("Lock/"); }))
      << "the second waits on " << wait_of(second.pid());
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(wait_of(second.pid()).starts_with("Lock/")) << wait_of(second.pid());
  EXPECT_EQ(wait_of(first.pid()), "IPC/SyncRep");
  // The first let go alone (its wait for the standby cancelled: it is committed here): the
  // second takes the lock, makes its change on the balance the first left, and waits at its
  // own commit.
  EXPECT_FALSE(admin_.run("SELECT pg_cancel_backend($1)", sql_values().int4(first.pid())));
  EXPECT_FALSE(first.finish()) << describe(first.finish());
  EXPECT_TRUE(comes_true([&] { return wait_of(second.pid()) == "IPC/SyncRep"; }))
      << "the second waits on " << wait_of(second.pid());
  let_every_commit_go();
  EXPECT_FALSE(second.finish()) << describe(second.finish());
  EXPECT_EQ(value_of("SELECT amount::text FROM quendavor.accounts WHERE acc_no = 101"), "5350");
  // The second's entry chains to the first's.
  EXPECT_EQ(value_of("SELECT count(*)::text FROM quendavor.journal later JOIN quendavor.journal "
                     "earlier ON later.prev = earlier.digest WHERE later.op = 'deposit' AND "
                     "earlier.op = 'deposit' AND later.seq > earlier.seq"),
            "1")
      << deposits_chained();
}

}  // namespace
}  // namespace quendavor::testing
