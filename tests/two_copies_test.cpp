// Two clerks in one folder: one copy of the program stops at a prompt of a change while a
// second lists, looks an account up, deposits and opens an account. The second never waits on
// the first, and once the first is answered every change of both is in record.dat; where they
// touch the same account, the rules for changes made meanwhile hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/program_runner.h"
#include "tests/test_files.h"

namespace quendavor::testing {
namespace {

const std::string program = QUENDAVOR_BINARY;

const std::string ana =
    "103 Ana 5/6/2000 21 Iloilo 777 9190000000.000000 saving 100.000000 12/27/2021\n";

// A's answers, split where it stops: the prompt it stops at, what it typed before, the rest.
struct stop_point {
  std::string before;
  std::string prompt;
  std::string rest;
};

const std::string new_account = "12/25/2026 106 Dan 1/1/1990 36 Cebu 9 9170000001 50 saving 0";

std::vector<stop_point> every_stop() {
  std::vector<stop_point> stops = {
      {"3", "Enter the account no. of the Client:", "101 1 250.5 0"},
      {"3 101", "Enter your choice(1 for deposit", "1 250.5 0"},
      {"3 101 1", "Enter the amount you want to deposit:P ", "250.5 0"},
      {"2", "whose info you want to change:", "101 1 Manila 0"},
      {"2 101", "Enter your choice(1 for address", "1 Manila 0"},
      {"2 101 1", "Enter the new address:", "Manila 0"},
      {"5", "you want to delete:", "103 0"},
  };
  // The new account, stopped at each of its prompts.
  const char* prompts[] = {"Enter today's date",
                           "Enter the account number:",
                           "Enter the name:",
                           "Enter the date of birth",
                           "Enter the age:",
                           "Enter the address:",
                           "Enter the citizenship",
                           "Enter the phone number: ",
                           "Enter the amount to deposit:P",
                           "#Fixed3(for 3 years)"};
  std::vector<std::string> answers;
  for (std::size_t at = 0, next = 0; next != std::string::npos; at = next + 1) {
    next = new_account.find(' ', at);
    answers.push_back(new_account.substr(at, next - at));
  }
  for (std::size_t i = 0; i < std::size(prompts); ++i) {
    stop_point stop{"1", prompts[i], ""};
    for (std::size_t k = 0; k < answers.size(); ++k) {
      if (k < i) {
        stop.before += " " + answers[k];
      } else {
        stop.rest += answers[k] + " ";
      }
    }
    stops.push_back(stop);
  }
  return stops;
}

// B's session: a list, an enquiry, a deposit to another account, a new account.
const std::string second_clerk =
    "Secret-1 6 1 4 1 101 1 3 102 1 10 1 "
    "1 12/25/2026 105 Bea 1/1/2000 26 Iloilo 5 9170000000 10 saving 1 7";

class TwoCopiesTest : public program_test {
 protected:
  // Starts the first copy and answers it up to its stop.
  std::unique_ptr<terminal_session> first_copy_at(const stop_point& stop) {
    auto session = std::make_unique<terminal_session>(program, folder_, env());
    EXPECT_TRUE(session->wait_for("Enter the password to login:"));
    session->type("Secret-1\r");
    EXPECT_TRUE(session->wait_for("Enter your choice:"));
    session->type(stop.before + "\r");
    EXPECT_TRUE(session->wait_for(stop.prompt)) << stop.prompt;
    return session;
  }
  // What record.dat holds for an account, or "" when it has none.
  std::string account(int number) {
    std::string text = record_dat().value_or("");
    std::string prefix = std::to_string(number) + " ";
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      if (line.rfind(prefix, 0) == 0) return line;
      at = end + 1;
    }
    return "";
  }
};

TEST_F(TwoCopiesTest, ACopyWaitingForItsClerkHoldsUpNoOther) {
  for (const stop_point& stop : every_stop()) {
    write_file(folder_ + "/record.dat", maria + jose + ana);
    std::remove((folder_ + "/journal.jsonl").c_str());
    std::remove((folder_ + "/journal.head").c_str());
    auto first = first_copy_at(stop);
    auto started = std::chrono::steady_clock::now();
    program_result second = run(second_clerk);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << stop.prompt;
    EXPECT_EQ(second.status, 0) << stop.prompt;
    EXPECT_EQ(second.err, "") << stop.prompt;  // no wait for the lock, nothing failed
    EXPECT_NE(second.out.find("Deposited successfully!"), std::string::npos) << stop.prompt;
    EXPECT_NE(second.out.find("Account created successfully!"), std::string::npos) << stop.prompt;
    first->type(stop.rest + "\r");
    EXPECT_EQ(first->wait_for_exit(), 0) << stop.prompt;
    EXPECT_EQ(first->shown().find("NOT saved"), std::string::npos) << stop.prompt;
    // Both copies' changes are there.
    EXPECT_NE(account(102).find(" -190.000000 "), std::string::npos) << stop.prompt;
    EXPECT_NE(account(105), "") << stop.prompt;
    std::string first_did = stop.before.substr(0, 1);
    if (first_did == "3") {
      EXPECT_NE(account(101).find(" 5250.500000 "), std::string::npos);
    } else if (first_did == "2") {
      EXPECT_NE(account(101).find(" Manila "), std::string::npos);
    } else if (first_did == "5") {
      EXPECT_EQ(account(103), "");
    } else {
      EXPECT_NE(account(106), "") << stop.prompt;
    }
  }
}

TEST_F(TwoCopiesTest, ChangesToOneAccountMeetAsTheRulesSay) {
  write_file(folder_ + "/record.dat", maria + jose);
  // Deposits to one account from both copies add up.
  auto first = first_copy_at({"3 101 1", "Enter the amount you want to deposit:P ", ""});
  ASSERT_EQ(run("Secret-1 3 101 1 10 0").status, 0);
  first->type("250.5 0\r");
  EXPECT_EQ(first->wait_for_exit(), 0);
  EXPECT_NE(account(101).find(" 5260.500000 "), std::string::npos) << account(101);

  // The account removed by the second copy: the first copy's change is refused, and said.
  first = first_copy_at({"3 101 1", "Enter the amount you want to deposit:P ", ""});
  ASSERT_EQ(run("Secret-1 5 101 0").status, 0);
  first->type("1 0\r");
  EXPECT_EQ(first->wait_for_exit(), 0);
  EXPECT_NE(
      first->shown().find("The change was NOT saved: account 101 was removed by another copy"),
      std::string::npos);
  EXPECT_EQ(account(101), "");

  // A number the second copy takes while the first types the other fields is refused to the
  // first, which is asked the date again.
  first = first_copy_at({"1 12/25/2026 106", "Enter the name:", ""});
  ASSERT_EQ(run("Secret-1 1 12/25/2026 106 Bea 1/1/2000 26 Iloilo 5 9170000000 10 saving 0").status,
            0);
  first->type("Dan 1/1/1990 36 Cebu 9 9170000001 50 saving\r");
  EXPECT_TRUE(first->wait_for("Account no. already in use!"));
  first->type("12/26/2026 107 Dan 1/1/1990 36 Cebu 9 9170000001 50 saving 0\r");
  EXPECT_EQ(first->wait_for_exit(), 0);
  EXPECT_NE(account(106).find(" Bea "), std::string::npos);
  EXPECT_NE(account(107).find(" Dan "), std::string::npos);
}

TEST_F(TwoCopiesTest, AListNobodyReadsHoldsUpNoOtherCopy) {
  std::string many;
  for (int n = 1; n <= 8000; ++n) {
    many +=
        std::to_string(n) + " Name 1/1/1990 36 Cebu 1 9170000000.000000 saving 0.000000 1/1/2020\n";
  }
  write_file(folder_ + "/record.dat", many);
  int out[2];
  int in[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(in), 0);
  pid_t lister = fork();
  if (lister == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    if (chdir(folder_.c_str()) != 0) _exit(126);
    std::string config = "QUENDAVOR_CONFIG=" + folder_ + "/config";
    char* envp[] = {config.data(), nullptr};
    execle(program.c_str(), program.c_str(), static_cast<char*>(nullptr), envp);
    _exit(127);
  }
  close(out[1]);
  close(in[0]);
  const char typed[] = "Secret-1 6 1 7\n";
  ASSERT_EQ(write(in[1], typed, sizeof typed - 1), static_cast<ssize_t>(sizeof typed - 1));
  close(in[1]);
  // The list fills the pipe and waits for a reader that does not come: what is in the pipe
  // stops growing.
  int pending = 0;
  for (int i = 0, still = 0; i < 1000 && still < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int now = 0;
    ioctl(out[0], FIONREAD, &now);
    still = now == pending && now > 16384 ? still + 1 : 0;
    pending = now;
  }
  ASSERT_GT(pending, 16384);
  auto started = std::chrono::steady_clock::now();
  program_result deposit = run("Secret-1 3 7 1 10 0");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(deposit.err, "");
  EXPECT_NE(record_dat()->find("7 Name 1/1/1990 36 Cebu 1 9170000000.000000 saving 10.000000"),
            std::string::npos);
  char drain[65536];
  while (read(out[0], drain, sizeof drain) > 0) {
  }
  int status = 0;
  waitpid(lister, &status, 0);
  close(out[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace quendavor::testing
