// quendavor-journal as a clerk runs it: an account's history as a table and as JSON lines,
// verify's exit statuses, and undo behind the login password.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/program_runner.h"
#include "tests/test_files.h"

namespace quendavor::testing {
namespace {

// Runs the built quendavor-journal binary as a process of its own and checks it from outside, by
// its exit status, its two output streams and the bytes left in record.dat and journal.jsonl. A
// test first makes the files by hand or through a session of the main program, then calls the tool
// on the same folder. The statuses pinned here are 0 for done, 1 for a refusal or a problem found,
// 2 for wrong use or no journal to read, and 78 for a broken configuration. The seq numbers typed
// to undo depend on the order of the changes in some_changes.
const std::string journal = QUENDAVOR_JOURNAL_BINARY;

class JournalProgramTest : public program_test {
 protected:
  // With the default input a command that prompts meets the end of input at once, so a test of
  // undo has to pass the password line itself.
  program_result tool(const std::vector<std::string>& args, const std::string& input = "") {
    return run_program(journal, args, folder_, env(), input);
  }
  // Opens 104, deposits to 101, changes 101's address and removes 102.
  void some_changes() {
    // 101 stands before 102 in the file, and the undo test counts on that order.
    write_file(folder_ + "/record.dat", maria + jose);
    // The login password comes first, then menu choices 1, 3, 2 and 5, and 7 to leave. They become
    // changes 1 to 4 in that order, so the removal of 102 is change 4. A failed ASSERT ends only
    // this helper, not the test that called it.
    ASSERT_EQ(run("Secret-1 1 12/22/2026 104 Ben 2/2/1990 36 Cebu 555 9170000000 10 saving 1 "
                  "3 101 1 250.5 1 2 101 1 Manila 1 5 102 1 7")
                  .status,
              0);
  }
};

TEST_F(JournalProgramTest, HistoryShowsAnAccountsChangesAtAGlance) {
  some_changes();
  program_result shown = tool({"history", "101"});
  EXPECT_EQ(shown.status, 0);
  // Times and the clerk vary; the rest of each row is fixed.
  std::vector<std::string> rows;
  // The loop counts on the output ending in a newline: at then lands exactly on the size and the
  // loop stops.
  for (std::size_t at = 0; at < shown.out.size();) {
    std::size_t end = shown.out.find('\n', at);
    rows.push_back(shown.out.substr(at, end - at));
    at = end + 1;
  }
  // The title, the heading and one row for each of 101's two changes; the changes of 104 and 102
  // must not show.
  ASSERT_EQ(rows.size(), 4u) << shown.out;
  EXPECT_EQ(rows[0], "Account 101");
  EXPECT_EQ(rows[1].substr(0, 10), "time (UTC)");
  // The opening balance of 5000 plus 250.50 gives the 5250.50 in the balance column.
  EXPECT_NE(rows[2].find("deposit  P 250.50  P 5250.50"), std::string::npos) << rows[2];
  // An address change moves no money, so its amount column is blank while the balance is repeated.
  EXPECT_NE(rows[3].find("changed            P 5250.50      address Manila"), std::string::npos)
      << rows[3];
  EXPECT_EQ(tool({"history", "999"}).out, "No change of account 999 is in the journal.\n");
}

TEST_F(JournalProgramTest, HistoryAsJsonGivesTheJournalsOwnLines) {
  some_changes();
  std::string text = *read_file(folder_ + "/journal.jsonl");
  std::string expected;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    // The newline is kept, so the joined lines can be compared with the tool's whole output byte
    // for byte.
    std::string line = text.substr(at, end + 1 - at);
    // The comma after the number keeps an account such as 1020 from matching. After some_changes
    // only the removal, change 4, matches.
    if (line.find("\"account\":102,") != std::string::npos) expected += line;
    at = end + 1;
  }
  EXPECT_EQ(tool({"history", "102", "--json"}).out, expected);
}

TEST_F(JournalProgramTest, VerifySaysCleanAProblemWithItsLineOrThatItCannotRead) {
  EXPECT_EQ(tool({"verify"}).status, 2);  // no journal yet
  some_changes();
  program_result clean = tool({"verify"});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out, "journal.jsonl: 4 entries, clean\n");
  std::string text = *read_file(folder_ + "/journal.jsonl");
  std::size_t second = text.find('\n') + 1;
  text.replace(text.find("\"time\":\"", second) + 8, 1, "1");  // the year 2026 becomes 1026
  write_file(folder_ + "/journal.jsonl", text);
  program_result tampered = tool({"verify"});
  EXPECT_EQ(tampered.status, 1);
  EXPECT_EQ(tampered.out,
            "journal.jsonl:2: this line was changed: the next line's prev is not its digest\n");
}

TEST_F(JournalProgramTest, UndoAsksTheLoginPasswordFirst) {
  some_changes();
  std::string before = *record_dat();
  program_result wrong = tool({"undo", "4"}, "nope\n");
  EXPECT_EQ(wrong.status, 1);
  // The prompt goes to the error stream and ends without a newline, so the refusal follows it
  // directly. The output stream is left for the result alone.
  EXPECT_EQ(wrong.err,
            "Enter the password to login:quendavor-journal: that is not the login password; "
            "nothing was changed\n");
  EXPECT_EQ(record_dat(), before);
  program_result undone = tool({"undo", "4"}, "Secret-1\n");
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(undone.out, "quendavor-journal: change 4 is undone, as change 5\n");
  // 102's line stood right after 101's, so it is expected after the first newline; putting it at
  // the end of the file would place it behind 104.
  std::size_t first_line = before.find('\n') + 1;  // 102 goes back where it was
  EXPECT_EQ(record_dat(), before.substr(0, first_line) + jose + before.substr(first_line));
  // An undo is journaled as a change too, which is how the second try can name change 5 as the one
  // that undid change 4.
  program_result again = tool({"undo", "4"}, "Secret-1\n");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("change 4 was not undone: change 4 was undone already, by change 5"),
            std::string::npos);
  EXPECT_EQ(tool({"verify"}).status, 0);
}

TEST_F(JournalProgramTest, WrongUseIsStatusTwo) {
  // A seq must be plain decimal digits, above zero and within range. Signs, leading blanks and
  // trailing letters, which strtol would let through, are refused, and the twenty nines overflow
  // 64 bits.
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{},
                                             {"undo"},
                                             {"undo", "x"},
                                             {"undo", "0"},
                                             {"undo", "+3"},
                                             {"undo", "-3"},
                                             {"undo", " 3"},
                                             {"undo", "3x"},
                                             {"undo", "1e1"},
                                             {"undo", "99999999999999999999"},
                                             {"history", "12abc"},
                                             {"redo", "1"}}) {
    // The right password is supplied, so a prompt, if one came, would be answered and not end in a
    // different error.
    program_result used = tool(args, "Secret-1\n");
    EXPECT_EQ(used.status, 2) << (args.size() > 1 ? args[1] : "");
    // This also means that the usage text on the error stream must not contain the word.
    EXPECT_EQ(used.err.find("password"), std::string::npos);  // nothing was asked
  }
  EXPECT_EQ(tool({"--help"}).status, 0);
}

TEST_F(JournalProgramTest, UndoSaysWhatStopsItForWhatItIs) {
  some_changes();
  std::string before = *record_dat();
  // A seq that is no change, before any password is asked.
  program_result past = tool({"undo", "99"}, "Secret-1\n");
  EXPECT_EQ(past.status, 1);
  // The whole error text is compared, so a prompt printed before the message would fail the test.
  EXPECT_EQ(past.err,
            "quendavor-journal: change 99 was not undone: there is no change 99 in the journal\n");
  // End of input at the prompt.
  program_result silent = tool({"undo", "4"}, "");
  EXPECT_EQ(silent.status, 1);
  EXPECT_EQ(silent.err,
            "Enter the password to login:quendavor-journal: no password was typed (the input "
            "ended); nothing was changed\n");
  // A configuration problem.
  write_config("login_password_hash = $6$x$y\ncolour = red\n");
  // The right password is typed, yet the configuration has to be blamed and not the password, with
  // a status apart from an ordinary refusal.
  program_result broken = tool({"undo", "4"}, "Secret-1\n");
  EXPECT_EQ(broken.status, 78);
  EXPECT_NE(broken.err.find("quendavor-journal: the configuration must be mended first"),
            std::string::npos)
      << broken.err;
  EXPECT_EQ(broken.err.find("not the login password"), std::string::npos);
  EXPECT_EQ(record_dat(), before);
}

TEST_F(JournalProgramTest, HistoryTellsWhatWasNotSavedWhatWasChangedOutsideAndWhatWasRespelled) {
  // 102 in an old spelling, respelled by a deposit to 101.
  write_file(folder_ + "/record.dat",
             maria + "102 Jose 1/2/1985 40 Davao 1234 9181112222 current -200 1/5/2022\n");
  // Half a hundredth is still a change with an entry of its own, though at two decimals it shows
  // as P 0.00 and leaves P 5000.00.
  ASSERT_EQ(run("Secret-1 3 101 1 0.005 0").status, 0);
  // A deposit whose rename never came: record.dat put back as it was before it.
  std::string before_crash = *record_dat();
  ASSERT_EQ(run("Secret-1 3 101 1 100 0").status, 0);
  write_file(folder_ + "/record.dat", before_crash);
  program_result shown = tool({"history", "101"});
  EXPECT_NE(shown.out.find("deposit  P 0.00    P 5000.00"), std::string::npos) << shown.out;
  // No later change has marked the deposit yet, so history must work this out from the state of
  // record.dat. The balance column stays blank, as the deposit never reached the file.
  EXPECT_NE(shown.out.find("deposit  P 100.00                 not saved: the program stopped "
                           "before the change was made"),
            std::string::npos)
      << shown.out;
  // The next change marks it never committed; a hand edit of 101, then a change of another
  // account that marks it.
  ASSERT_EQ(run("Secret-1 2 102 2 9170000001 0").status, 0);
  std::string edited = *record_dat();
  // The first " saving " is in 101's line, since 102 is a current account; 8 is the length of that
  // text with both blanks, so balance is where the amount starts.
  std::size_t balance = edited.find(" saving ") + 8;
  edited.replace(balance, edited.find(' ', balance) - balance, "9000.000000");
  write_file(folder_ + "/record.dat", edited);
  ASSERT_EQ(run("Secret-1 2 102 1 Manila 0").status, 0);
  shown = tool({"history", "101"});
  // The same words must appear now that a not-applied marker in the journal says so.
  EXPECT_NE(shown.out.find("not saved: the program stopped before the change was made"),
            std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("changed outside the program            P 9000.00"), std::string::npos)
      << shown.out;
  program_result respelled = tool({"history", "102"});
  EXPECT_NE(respelled.out.find("respelled"), std::string::npos) << respelled.out;
  // The JSON lines: the account's entries and every marker.
  std::string text = *read_file(folder_ + "/journal.jsonl");
  std::string expected;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end + 1 - at);
    if (line.find("\"account\":101,") != std::string::npos ||
        line.find("\"op\":\"not-applied\"") != std::string::npos ||
        line.find("\"op\":\"outside-change\"") != std::string::npos) {
      expected += line;
    }
    at = end + 1;
  }
  EXPECT_EQ(tool({"history", "101", "--json"}).out, expected);
  // Guards the comparison above: without both markers in expected, it could pass and prove nothing
  // about them.
  EXPECT_NE(expected.find("not-applied"), std::string::npos);
  EXPECT_NE(expected.find("outside-change"), std::string::npos);
}

TEST_F(JournalProgramTest, ARespellingNeverCommittedLeavesTheAccountAsUnknownAsItWas) {
  // 102, in an old spelling and in no entry yet, respelled by a deposit to 101 whose rename
  // never came; then 102's own change, which marks that deposit never committed.
  write_file(folder_ + "/record.dat",
             maria + "102 Jose 1/2/1985 40 Davao 1234 9181112222 current -200 1/5/2022\n");
  std::string before_crash = *record_dat();
  ASSERT_EQ(run("Secret-1 3 101 1 100 0").status, 0);
  write_file(folder_ + "/record.dat", before_crash);
  // Two things are journaled here: the marker for the lost deposit, then the change of 102 itself.
  ASSERT_EQ(run("Secret-1 2 102 2 9170000001 0").status, 0);
  program_result shown = tool({"history", "102"});
  EXPECT_NE(shown.out.find("respelled"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("not saved: the program stopped before the change was made"),
            std::string::npos)
      << shown.out;
  // 102 still has its old spelling because the respelling was lost with the deposit. Taking the
  // lost entry's text as the account's last known state would make that look like a hand edit.
  EXPECT_EQ(shown.out.find("changed outside the program"), std::string::npos) << shown.out;
}

TEST_F(JournalProgramTest, AnOpeningNeverCommittedLeavesItsNumberUnknownAsItWas) {
  // 105 opened, killed between its entry and the append: record.dat as it was; the next change
  // marks the opening never committed. 105 added by hand after that is no more the journal's
  // account than any number it never knew, and a change that marks it shows it as such.
  write_file(folder_ + "/record.dat", maria);
  std::string before_crash = *record_dat();
  ASSERT_EQ(run("Secret-1 1 12/22/2026 105 Ben 2/2/1990 36 Cebu 555 9170000000 10 saving 0").status,
            0);
  write_file(folder_ + "/record.dat", before_crash);
  ASSERT_EQ(run("Secret-1 3 101 1 100 0").status, 0);
  write_file(folder_ + "/record.dat",
             *record_dat() + "105 Hand 1/1/1990 36 Cebu 1 1 saving 1 1/1/2020\n");
  program_result shown = tool({"history", "105"});
  EXPECT_NE(shown.out.find("  opened  "), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("not saved: the program stopped before the change was made"),
            std::string::npos)
      << shown.out;
  EXPECT_EQ(shown.out.find("changed outside the program"), std::string::npos) << shown.out;
  ASSERT_EQ(run("Secret-1 3 101 1 100 0").status, 0);  // marks the hand edit
  shown = tool({"history", "105"});
  EXPECT_NE(shown.out.find("a note: which accounts it changed, the journal cannot tell"),
            std::string::npos)
      << shown.out;
}

TEST_F(JournalProgramTest, ATransactionOverSeveralRecordsHasAnAmountForEach) {
  write_file(folder_ + "/record.dat", maria + maria);
  ASSERT_EQ(run("Secret-1 3 101 1 1 2 2.5 0").status, 0);
  std::string text = *read_file(folder_ + "/journal.jsonl");
  // One session on two records of 101 is one entry. Its op is deposit, so the withdrawal of 2.5
  // from the second record has a minus sign, and the balances become 5001 and 4997.50.
  EXPECT_NE(text.find("\"amount\":[\"1.000000\",\"-2.500000\"]"), std::string::npos) << text;
  EXPECT_NE(tool({"history", "101"}).out.find("deposit  P 1.00, P -2.50  P 5001.00, P 4997.50"),
            std::string::npos)
      << tool({"history", "101"}).out;
  EXPECT_EQ(tool({"verify"}).status, 0);
}

}  // namespace
}  // namespace quendavor::testing
