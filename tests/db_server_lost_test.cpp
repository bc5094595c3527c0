// A clerk at a terminal whose server is lost while the clerk answers a change: the screen's
// not-saved line and the warning on standard error each keep a line of their own, the reason is
// said once, the warning says what to do, and once the server is back the next operation
// connects again and saves. On a server of the test's own, since the test stops it.
#include <gtest/gtest.h>

#include "db_store/connection.h"
#include "db_store/schema.h"
#include "db_store/transfer.h"
#include "tests/own_server.h"
#include "tests/program_runner.h"
#include "tests/test_files.h"

namespace quendavor::testing {
namespace {

class DbServerLostTest : public program_test {};

std::size_t times_in(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(DbServerLostTest, TheScreensLineAndTheWarningKeepLinesOfTheirOwnAndSayWhatToDo) {
  own_server server;
  {
    db_connection admin(server.conninfo("postgres"));
    ASSERT_FALSE(admin.open());
    ASSERT_FALSE(admin.run("CREATE DATABASE bank"));
    db_connection bank(server.conninfo("bank"));
    ASSERT_FALSE(bank.open());
    init_report report;
    ASSERT_FALSE(init_schema(bank, {"quendavor_lost_clerk"}, report));
    write_file(folder_ + "/old.dat",
               "101 Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 saving 5000.000000 "
               "12/25/2021\n");
    transfer_counts counts;
    ASSERT_FALSE(import_records(bank, folder_ + "/old.dat", false, counts));
  }
  write_config(*read_file(folder_ + "/config") + "store = postgresql\ndatabase = " +
               server.conninfo("bank", "quendavor_lost_clerk") + "\n");

  terminal_session clerk(QUENDAVOR_BINARY, folder_, env());
  ASSERT_TRUE(clerk.wait_for("Enter the password to login:"));
  clerk.type("Secret-1\r");
  ASSERT_TRUE(clerk.wait_for("Enter your choice:"));
  clerk.type("3 101 1\r");
  ASSERT_TRUE(clerk.wait_for("Enter the amount you want to deposit:P "));
  ASSERT_TRUE(server.pause());
  std::size_t from = clerk.shown().size();
  clerk.type("250\r");
  ASSERT_TRUE(clerk.wait_for("Enter 1 to go to the main menu and 0 to exit:"));
  const std::string told = clerk.shown().substr(from);
  const std::string line = "\r\n\r\nThe change was NOT saved: ";
  std::size_t start = told.find(line);
  ASSERT_NE(start, std::string::npos) << told;
  std::size_t bell = told.find('\a', start);
  ASSERT_NE(bell, std::string::npos) << told;
  const std::string reason = told.substr(start + line.size(), bell - start - line.size());
  EXPECT_NE(reason.find("connection to server"), std::string::npos) << reason;
  EXPECT_EQ(told.substr(bell),
            "\a\r\nquendavor: the change was not saved; the database is unchanged; the server was "
            "lost: make the change again once it is back (the next operation connects again)\r\n"
            "\r\nEnter 1 to go to the main menu and 0 to exit:");
  EXPECT_EQ(times_in(clerk.shown(), reason), 1u);

  ASSERT_TRUE(server.resume());
  clerk.type("1\r");
  ASSERT_TRUE(clerk.wait_for("Enter your choice:"));
  clerk.type("3 101 1 250\r");
  ASSERT_TRUE(clerk.wait_for("Deposited successfully!"));
  clerk.type("0\r");
  EXPECT_EQ(clerk.wait_for_exit(), 0);
  db_connection bank(server.conninfo("bank"));
  ASSERT_FALSE(bank.open());
  store_error err;
  sql_result rows = bank.run("SELECT amount::text FROM quendavor.accounts", {}, err);
  ASSERT_FALSE(err) << describe(err);
  ASSERT_EQ(rows.rows(), 1);
  EXPECT_EQ(rows.bytes(0, 0), "5250");
}

}  // namespace
}  // namespace quendavor::testing
