// Account enquiry, by number and by name, with the interest each account type earns.
#include <gtest/gtest.h>

#include "operations/interest.h"
#include "tests/dialogue.h"

namespace quendavor::testing {
namespace {

const std::string ask_how = "Do you want to check by\n1.Account no\n2.Name\nEnter your choice:";
const std::string ask_number = "Enter the account number:";
const std::string ask_name = "Enter the name:";
const std::string go_on_text = "\nEnter 1 to go to the main menu and 0 to exit:";
const std::string not_found_text =
    "\f\nRecord not found!!\a\a\a\nEnter 0 to try again,1 to return to main menu and 2 to exit:";

// An account of the given type and balance, opened 12/25/2021, as a line of record.dat.
std::string account(int number, const std::string& name, const std::string& type,
                    const std::string& amount) {
  return std::to_string(number) + " " + name + " 3/14/1990 31 Cebu 4471209 9171234567.000000 " +
         type + " " + amount + " 12/25/2021\n";
}

// Its details as the search by number shows them, on a cleared screen.
std::string by_number(int number, const std::string& name, const std::string& type,
                      const std::string& shown_amount) {
  // The amount is passed as the screen shows it, since 1000 and 1000.000000 in the file both
  // appear as 1000.00. The phone number loses its decimals.
  return "\f\nAccount NO.:" + std::to_string(number) + "\nName:" + name +
         " \nDOB:3/14/1990 \nAge:31 \nAddress:Cebu \nCitizenship No:4471209 \nPhone "
         "number:9171234567 \nType Of Account:" +
         type + " \nAmount deposited:P " + shown_amount + " \nDate Of Deposit:12/25/2021\n\n";
}

// Its details as the search by name shows them.
std::string by_name(int number, const std::string& name, const std::string& type,
                    const std::string& shown_amount) {
  // Differs from by_number() in "No." for "NO." and "$" for "P ". The dialogue is compared as
  // text, so the two cannot be merged into one.
  return "\f\nAccount No.:" + std::to_string(number) + "\nName:" + name +
         " \nDOB:3/14/1990 \nAge:31 \nAddress:Cebu \nCitizenship No:4471209 \nPhone "
         "number:9171234567 \nType Of Account:" +
         type + " \nAmount deposited:$" + shown_amount + " \nDate Of Deposit:12/25/2021\n\n";
}

// Day and month are those account() writes, and the year is 2021 plus the term: 2022 for fixed1,
// 2023 for fixed2, 2024 for fixed3.
const std::string on_the_date(const std::string& figure, int year) {
  return figure + " as interest on 12/25/" + std::to_string(year);
}

const dialogue_case see_cases[] = {
    {"fixed1 by number", account(101, "Maria", "fixed1", "1000.000000"), "1 101 0",
     ask_how + ask_number + by_number(101, "Maria", "fixed1", "1000.00") + "\n\nYou will get P" +
         on_the_date("90.00", 2022) + go_on_text + "\f" + closing,
     account(101, "Maria", "fixed1", "1000.000000")},
    {"fixed1 by name", account(101, "Maria", "fixed1", "1000.000000"), "2 Maria 0",
     ask_how + ask_name + by_name(101, "Maria", "fixed1", "1000.00") + "\n\nYou will get P." +
         on_the_date("90.00", 2022) + go_on_text + "\f" + closing,
     account(101, "Maria", "fixed1", "1000.000000")},
    {"fixed2, fixed3, in capitals or not",
     account(2, "A", "FIXED2", "1000") + account(2, "B", "Fixed3", "1000"), "1 2 0",
     ask_how + ask_number + by_number(2, "A", "FIXED2", "1000.00") + "\n\nYou will get P." +
         on_the_date("220.00", 2023) + by_number(2, "B", "Fixed3", "1000.00") +
         "\n\nYou will get P." + on_the_date("390.00", 2024) + go_on_text + "\f" + closing,
     account(2, "A", "FIXED2", "1000") + account(2, "B", "Fixed3", "1000")},
    {"saving: monthly, on the day of deposit", account(5, "Ana", "Saving", "1000"), "2 ana 0",
     ask_how + ask_name + by_name(5, "Ana", "Saving", "1000.00") +
         "\n\nYou will get P.6.67 as interest on 25 of every month" + go_on_text + "\f" + closing,
     account(5, "Ana", "Saving", "1000")},
    {"current: no interest, two bells; another type: no line",
     account(7, "Al", "current", "50") + account(7, "Bo", "gold", "50"), "1 7 1 7",
     ask_how + ask_number + by_number(7, "Al", "current", "50.00") +
         "\n\nYou will get no interest\a\a" + by_number(7, "Bo", "gold", "50.00") + go_on_text +
         "\f" + main_menu + "\f" + closing,
     account(7, "Al", "current", "50") + account(7, "Bo", "gold", "50")},
    {"a negative balance earns a negative figure", account(8, "Cy", "fixed1", "-1000"), "1 8 5",
     ask_how + ask_number + by_number(8, "Cy", "fixed1", "-1000.00") + "\n\nYou will get P" +
         on_the_date("-90.00", 2022) + go_on_text + "\f" + closing,
     account(8, "Cy", "fixed1", "-1000")},
    {"letter case folded at both ends of the alphabet", account(9, "Zed", "current", "1"),
     "2 zED 0",
     ask_how + ask_name + by_name(9, "Zed", "current", "1.00") +
         "\n\nYou will get no interest\a\a" + go_on_text + "\f" + closing,
     account(9, "Zed", "current", "1")},
    {"a number no record carries", account(101, "Maria", "saving", "1"), "1 999 0 3 2",
     ask_how + ask_number + not_found_text + "\f" + ask_how + not_found_text + "\f" + closing,
     account(101, "Maria", "saving", "1")},
    {"choice 3 goes straight to not found", std::nullopt, "3 9 1 7",
     ask_how + not_found_text + "\f\nInvalid!\a" +
         "\nEnter 0 to try again,1 to return to main menu and 2 to exit:\f" + main_menu + "\f" +
         closing,
     std::nullopt},
};

// Gives these tests their own suite name; expect_dialogue() and mode_ come from the base.
class SeeTest : public dialogue_test {};

TEST_F(SeeTest, Dialogues) {
  for (const dialogue_case& c : see_cases) expect_dialogue(c, screen::see);
}

// The same record goes through three output modes, and record.dat must come back byte for byte in
// each: characters are replaced on the screen, not in the file.
TEST_F(SeeTest, StoredTextThatWouldDriveATerminalIsShownSafeThereAndAsStoredElsewhere) {
  // Every word of the record: name, address, citizenship number (a lone C1 byte, not UTF-8)
  // and account type (a C1 control in UTF-8).
  const std::string hostile =
      "105 \x1b]0;pwned\x07 1/1/1990 30 \x1b[2J\x1b[31m 12\x9b"
      "3 9170000000.000000 "
      "sa\xc2\x9bving 10.000000 1/1/2020\n";
  // No interest line stands between the details and the question that follows, because the type
  // with a control character inside it is none of the known ones.
  auto details = [](const std::string& name, const std::string& address,
                    const std::string& citizenship_no, const std::string& type) {
    return ask_how + ask_number + "\f\nAccount NO.:105\nName:" + name +
           " \nDOB:1/1/1990 \nAge:30 \nAddress:" + address + " \nCitizenship No:" + citizenship_no +
           " \nPhone number:9170000000 \nType Of Account:" + type +
           " \nAmount deposited:P 10.00 \nDate Of Deposit:1/1/2020\n\n" + go_on_text + "\f" +
           closing;
  };
  // mode_ is still as the fixture set it, so the bytes pass unchanged. The literal is split after
  // \x9b because a hex escape runs on over any hex digits behind it and would take in the 3.
  expect_dialogue({"through a pipe", hostile, "1 105 0",
                   details("\x1b]0;pwned\x07", "\x1b[2J\x1b[31m",
                           "12\x9b"
                           "3",
                           "sa\xc2\x9bving"),
                   hostile},
                  screen::see);
  // In UTF-8 the bytes C2 9B are one control character and become one question mark; the lone 9B,
  // ESC and BEL give one each.
  mode_ = {.utf8 = true, .safe_text = true};
  expect_dialogue({"on a UTF-8 terminal", hostile, "1 105 0",
                   details("?]0;pwned?", "?[2J?[31m", "12?3", "sa?ving"), hostile},
                  screen::see);
  // Without UTF-8 the bytes C2 and 9B are judged one by one, so the same account type now shows
  // two question marks.
  mode_ = {.utf8 = false, .safe_text = true};
  expect_dialogue({"on a terminal of another character set", hostile, "1 105 0",
                   details("?]0;pwned?", "?[2J?[31m", "12?3", "sa??ving"), hostile},
                  screen::see);
}

// The arguments are years, principal and rate: 2 years on 1000 at 11 percent give 2 * 1000 * 11 /
// 100 = 220.
TEST(Interest, RateTimesYearsTimesPrincipalOverAHundred) {
  EXPECT_EQ(interest(1, 1000, 9), 90.0f);
  EXPECT_EQ(interest(2, 1000, 11), 220.0f);
  EXPECT_EQ(interest(3, 1000, 13), 390.0f);
  EXPECT_EQ(interest(1.0f / 12.0f, 1000, 8), 6.66666698f);
  EXPECT_EQ(interest(1, -1000, 9), -90.0f);
  // Evaluated in double and rounded once; single-precision steps would give -89557.8594.
  EXPECT_EQ(interest(1, -995087.375f, 9), -89557.8672f);
}

}  // namespace
}  // namespace quendavor::testing
