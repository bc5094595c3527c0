// Stored text that would drive the clerk's terminal, through each program as a user runs it:
// on a terminal each such byte is '?', through a pipe every byte goes out as stored.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "file_store/record_files.h"
#include "journal/journal.h"
#include "tests/dialogue.h"
#include "tests/program_runner.h"

namespace quendavor::testing {
namespace {

const std::string program = QUENDAVOR_BINARY;
const std::string journal = QUENDAVOR_JOURNAL_BINARY;
const std::string check = QUENDAVOR_CHECK_BINARY;

// A name that would retitle the window, an address that would clear the screen and turn it
// red.
const std::string pwned = "\x1b]0;pwned\x07";
const std::string red = "\x1b[2J\x1b[31m";
const std::string hostile = "105 " + pwned + " 1/1/1990 30 " + red +
                            " 4471209 9170000000.000000 saving 10.000000 1/1/2020\n";

class TerminalSafetyTest : public program_test {
 protected:
  // Runs program in a terminal with the keys typed, to its end; returns what it showed.
  std::string on_a_terminal(const std::string& which, const std::vector<std::string>& args,
                            const std::string& keys) {
    terminal_session session(which, folder_, env({"TERM=xterm", "LANG=C.UTF-8"}), false, args);
    if (!keys.empty()) {
      EXPECT_TRUE(session.wait_for("Enter the password to login:"));
      session.type(keys);
    }
    session.wait_for_exit();
    return session.shown();
  }
  program_result through_a_pipe(const std::string& which, const std::vector<std::string>& args,
                                const std::string& input) {
    return run_program(which, args, folder_, env({"LANG=C.UTF-8"}), input);
  }
  static bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
};

TEST_F(TerminalSafetyTest, TheCustomerListAndTheEnquiry) {
  write_file(folder_ + "/record.dat", hostile);
  const std::string list_line = "105\t " + pwned + "\t\t\t " + red + "\t\t9170000000";
  const std::string details = "Name:" + pwned + " \nDOB:1/1/1990 \nAge:30 \nAddress:" + red + " \n";
  const std::string typed = "Secret-1 6 1 4 1 105 0\n";

  std::string shown = on_a_terminal(program, {}, "Secret-1\r6 1 4 1 105 0\r");
  EXPECT_TRUE(holds(shown, "105\t ?]0;pwned?\t\t\t ?[2J?[31m\t\t9170000000")) << shown;
  EXPECT_TRUE(holds(shown, "Name:?]0;pwned? \r\nDOB:1/1/1990 \r\nAge:30 \r\nAddress:?[2J?[31m"))
      << shown;
  EXPECT_FALSE(holds(shown, pwned));
  EXPECT_FALSE(holds(shown, red));

  program_result piped = through_a_pipe(program, {}, typed);
  EXPECT_TRUE(holds(piped.out, list_line));
  EXPECT_TRUE(holds(piped.out, details));
  EXPECT_EQ(record_dat(), hostile);
}

// Opens the account on line in folder's record.dat, journaled, as the program would.
void journal_an_opening(const std::string& folder, const std::string& line) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(folder.c_str()), 0);
  use_journal(true);
  account_record record = record_of(line);
  journal_change change{.op = "open", .account = record.acc_no};
  change.after.add(without_newline(line));
  record_append file;
  ASSERT_FALSE(file.open());
  ASSERT_FALSE(file.append(record, &change));
  ASSERT_EQ(chdir(previous), 0);
}

TEST_F(TerminalSafetyTest, TheJournalsHistory) {
  journal_an_opening(folder_, hostile);
  std::string shown = on_a_terminal(journal, {"history", "105"}, "");
  EXPECT_TRUE(holds(shown, "address ?[2J?[31m")) << shown;
  EXPECT_FALSE(holds(shown, red));
  EXPECT_TRUE(holds(through_a_pipe(journal, {"history", "105"}, "").out, "address " + red));
}

TEST_F(TerminalSafetyTest, TheJournalsVerifyQuotingAnOpItDoesNotKnow) {
  journal_an_opening(folder_, maria);
  std::string text = read_file(folder_ + "/journal.jsonl").value_or("");
  const std::string op = "\"op\":\"open\"";
  ASSERT_NE(text.find(op), std::string::npos) << text;
  write_file(folder_ + "/journal.jsonl",
             text.replace(text.find(op), op.size(), "\"op\":\"\\u001b]0;pwned\\u0007\""));
  std::string shown = on_a_terminal(journal, {"verify"}, "");
  EXPECT_TRUE(holds(shown, "op '?]0;pwned?'")) << shown;
  EXPECT_FALSE(holds(shown, pwned));
  EXPECT_TRUE(holds(through_a_pipe(journal, {"verify"}, "").out, "op '" + pwned + "'"));
}

TEST_F(TerminalSafetyTest, TheCheckersReport) {
  // A date with a CR after its slash reads as the C library reads it, and check quotes it.
  write_file(folder_ + "/record.dat",
             "101 Maria 3/\r14/1990 31 Cebu 4471209 9171234567.000000 saving 5000.000000 "
             "12/25/2021\n");
  std::string shown = on_a_terminal(check, {}, "");
  EXPECT_TRUE(holds(shown, "the number \"3/?14/1990\" is written \"3/14/1990\"")) << shown;
  EXPECT_TRUE(holds(through_a_pipe(check, {}, "").out, "the number \"3/\r14/1990\""));
}

TEST_F(TerminalSafetyTest, AConfigKeyInAMessage) {
  write_config("col" + pwned + "our = red\n");
  std::string shown = on_a_terminal(program, {}, "");
  EXPECT_TRUE(holds(shown, "unknown key 'col?]0;pwned?our'")) << shown;
  EXPECT_FALSE(holds(shown, pwned));
  program_result piped = through_a_pipe(program, {}, "");
  EXPECT_EQ(piped.status, 78);
  EXPECT_TRUE(holds(piped.err, "unknown key 'col" + pwned + "our'")) << piped.err;
}

}  // namespace
}  // namespace quendavor::testing
