// Deposits and withdrawals, and the refusal of fixed accounts.
#include <gtest/gtest.h>

#include "tests/dialogue.h"
#include "tests/failing_file_system.h"

namespace quendavor::testing {
namespace {

// Plays whole sessions of the deposit and withdrawal screen and checks the screen text together
// with the accounts left afterwards. The constants are the pieces of screen text, and a case joins
// them in the order they should appear. Each case gives a name, the accounts before, the typed
// answers, the expected screen and the accounts after; some add a change made from outside in
// mid-session. The tables are run by expect_dialogue, and errors() then shows what went to the
// error output.
const std::string ask_number = "Enter the account no. of the Client:";
const std::string ask_kind =
    "\n\nDo you want to\n1.Deposit\n2.Withdraw?\n\nEnter your choice(1 for deposit and 2 for "
    "withdraw):";
const std::string ask_deposit = "Enter the amount you want to deposit:P ";
const std::string ask_withdrawal = "Enter the amount you want to withdraw:P ";
const std::string deposited = "\n\nDeposited successfully!";
const std::string withdrawn = "\n\nWithdrawn successfully!";
const std::string go_on_text = "\nEnter 1 to go to the main menu and 0 to exit:";
// No go_on_text follows a refusal: the main menu comes at once, so the next typed answer is a menu
// choice.
const std::string refused =
    "\a\a\a\n\nYOU CANNOT DEPOSIT OR WITHDRAW CASH IN FIXED ACCOUNTS!!!!!{long pause}\f";
const std::string not_found_text =
    "\n\nRecord not found!!\n\n\nEnter 0 to try again,1 to return to main menu and 2 to exit:";

// The amount goes in as spelled, which lets a case tell a rewritten record from an untouched one:
// "5000" comes out of a rewrite as "5000.000000". An expected "5000" therefore says that the line
// was not written again.
std::string account(int number, const std::string& type, const std::string& amount) {
  return std::to_string(number) + " Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 " + type +
         " " + amount + " 12/25/2021\n";
}

const std::string list_heading = "\f\f\nACC. NO.\tNAME\t\t\tADDRESS\t\t\tPHONE\n";
// The number is set to the right in six columns, so 101 gets three blanks. It must have at most
// six digits: the subtraction is unsigned and would wrap round to a huge count of blanks.
std::string listed(int number) {
  std::string n = std::to_string(number);
  return "\n" + std::string(6 - n.size(), ' ') + n + "\t      Maria\t\t\t      Cebu\t\t9171234567";
}

// A completed session rewrites all the records, so account 100's "1" becomes "1.000000" even when
// only 101 changes, and even when the number was not found. A refusal or the end of input leaves
// the old spelling. Answers for several records of one number stand or fall together: in the case
// of the two records, 1 + 10 and 2 - 1 are kept, but with a fixed second record the first deposit
// is lost although its success was already shown.
const dialogue_case transact_cases[] = {
    {"a deposit, then the enquiry shows the new balance",
     account(100, "current", "1") + account(101, "saving", "5000.000000"),
     "101 1 250.5 1 4 1 101 0",
     ask_number + ask_kind + ask_deposit + deposited + go_on_text + "\f" + main_menu +
         "\fDo you want to check by\n1.Account no\n2.Name\nEnter your choice:Enter the account "
         "number:\f\nAccount NO.:101\nName:Maria \nDOB:3/14/1990 \nAge:31 \nAddress:Cebu "
         "\nCitizenship No:4471209 \nPhone number:9171234567 \nType Of Account:saving \nAmount "
         "deposited:P 5250.50 \nDate Of Deposit:12/25/2021\n\n\n\nYou will get P.35.00 as "
         "interest on 25 of every month" +
         go_on_text + "\f" + closing,
     account(100, "current", "1.000000") + account(101, "saving", "5250.500000")},
    {"a withdrawal past zero is allowed", account(101, "current", "100"), "101 2 300 0",
     ask_number + ask_kind + ask_withdrawal + withdrawn + go_on_text + "\f" + closing,
     account(101, "current", "-200.000000")},
    {"any choice but 1 withdraws; amounts are not validated", account(101, "saving", "100"),
     "101 7 -50 5",
     ask_number + ask_kind + ask_withdrawal + withdrawn + go_on_text + "\f" + closing,
     account(101, "saving", "150.000000")},
    {"a fixed account is refused and record.dat is left byte for byte",
     account(100, "saving", "1") + account(101, "Fixed2", "5000"), "101 6 0",
     ask_number + refused + main_menu + list_heading + listed(100) + listed(101) +
         "\n\nEnter 1 to go to the main menu and 0 to exit:\f" + closing,
     account(100, "saving", "1") + account(101, "Fixed2", "5000")},
    {"a deposit to the first of two records is dropped with the refusal of the second",
     account(101, "saving", "1") + account(101, "FIXED1", "2"), "101 1 100 7",
     ask_number + ask_kind + ask_deposit + deposited + refused + main_menu + "\f" + closing,
     account(101, "saving", "1") + account(101, "FIXED1", "2")},
    {"two records with the number are asked for in turn",
     account(101, "saving", "1") + account(101, "current", "2"), "101 1 10 2 1 0",
     ask_number + ask_kind + ask_deposit + deposited + ask_kind + ask_withdrawal + withdrawn +
         go_on_text + "\f" + closing,
     account(101, "saving", "11.000000") + account(101, "current", "1.000000")},
    {"not found, on the same screen; try again", account(101, "saving", "1"), "9 0 9 5 2",
     ask_number + not_found_text + "\f" + ask_number + not_found_text + "\f\nInvalid!" +
         "\n\n\nEnter 0 to try again,1 to return to main menu and 2 to exit:\f" + closing,
     account(101, "saving", "1.000000")},
    {"end of input at the amount changes nothing", account(101, "saving", "1"), "101 1",
     ask_number + ask_kind + ask_deposit + closing, account(101, "saving", "1")},
};

// Takes the place of the last success text when the answers were accepted but could not be saved;
// the reason follows, then a bell. An amount refused as soon as it is typed shows neither text on
// the screen.
const std::string not_saved = "\n\nThe change was NOT saved: ";

// Changes another copy, or someone outside the program, makes while the clerk types the amount.
const dialogue_case meanwhile_cases[] = {
    {"another copy's deposit meanwhile is kept with this one",
     account(101, "saving", "5000"),
     "101 1 \x01"
     "250.5 0",
     ask_number + ask_kind + ask_deposit + deposited + go_on_text + "\f" + closing,
     account(101, "saving", "5260.500000"),
     {[] { another_copy_deposits(101, 10); }}},
    {"the account removed meanwhile: the deposit is not made",
     account(100, "saving", "1") + account(101, "saving", "5000"),
     "101 1 \x01"
     "250.5 0",
     ask_number + ask_kind + ask_deposit + not_saved + "account 101 was removed by another copy\a" +
         go_on_text + "\f" + closing,
     account(100, "saving", "1.000000"),
     {[] { another_copy_removes(101); }}},
    {"the account made fixed meanwhile: the withdrawal is not made",
     account(101, "saving", "5000"),
     "101 2 \x01"
     "50 0",
     ask_number + ask_kind + ask_withdrawal + not_saved +
         "account 101 became a fixed account in another copy\a" + go_on_text + "\f" + closing,
     account(101, "fixed1", "5000.000000"),
     {[] { someone_sets_type(101, "fixed1"); }}},
    {"a deposit meanwhile leaves a balance that cannot hold this one: not made",
     account(101, "saving", "16777215.000000"),
     "101 1 \x01"
     "1 0",
     ask_number + ask_kind + ask_deposit + not_saved +
         "account 101: the balance P 16777216.00 cannot hold a change of P 1.00\a" + go_on_text +
         "\f" + closing,
     account(101, "saving", "16777216.000000"),
     {[] { another_copy_deposits(101, 1); }}},
    {"a deposit meanwhile leaves a balance this one would make infinite: not made",
     account(101, "saving", "199999993605713849301312521538346418176.000000"),
     "101 1 \x01"
     "1e38 0",
     ask_number + ask_kind + ask_deposit + not_saved +
         "the balance of account 101 would be too large to keep\a" + go_on_text + "\f" + closing,
     account(101, "saving", "300000000549775575777803994281145270272.000000"),
     {[] { another_copy_deposits(101, 1e38f); }}},
    {"a record of the account added meanwhile: the answers may not match their records",
     account(101, "saving", "1") + account(101, "current", "2"),
     "101 1 10 2 \x01"
     "1 0",
     ask_number + ask_kind + ask_deposit + deposited + ask_kind + ask_withdrawal + not_saved +
         "account 101 has more records than when it was shown\a" + go_on_text + "\f" + closing,
     account(101, "saving", "1") + account(101, "current", "2") +
         account(101, "saving", "3.000000"),
     {[] { another_copy_appends(account(101, "saving", "3.000000")); }}},
};

// Account numbers that are no int, and every fixed type in any letter case, refused at the
// number, before the deposit-or-withdraw question.
const dialogue_case edge_cases[] = {
    {"eleven digits whose first ten fit are no account number", account(101, "saving", "1"),
     "12345678901 101 1 1 0",
     ask_number + ask_number + ask_kind + ask_deposit + deposited + go_on_text + "\f" + closing,
     account(101, "saving", "2.000000")},
    {"fixed1", account(101, "fixed1", "1"), "101 7",
     ask_number + refused + main_menu + "\f" + closing, account(101, "fixed1", "1")},
    {"FIXED2", account(101, "FIXED2", "1"), "101 7",
     ask_number + refused + main_menu + "\f" + closing, account(101, "FIXED2", "1")},
    {"fIxEd3", account(101, "fIxEd3", "1"), "101 7",
     ask_number + refused + main_menu + "\f" + closing, account(101, "fIxEd3", "1")},
    {"fixed4 is no fixed type", account(101, "fixed4", "1"), "101 1 1 0",
     ask_number + ask_kind + ask_deposit + deposited + go_on_text + "\f" + closing,
     account(101, "fixed4", "2.000000")},
};

// Dialogues whose outcome does not depend on how the accounts are stored.
class TransactTest : public dialogue_test {};
// What only files have: a file system that fails, a folder or a file that cannot be written,
// the warnings of a damaged line.
class TransactFileStoreTest : public dialogue_test {};

TEST_F(TransactTest, Dialogues) {
  for (const dialogue_case& c : transact_cases) expect_dialogue(c, screen::transact);
}

// The \x01 among the answers marks the point where the case's function changes the accounts. It
// stands in a literal of its own because a hex escape takes in every hex digit after it, so
// "\x01250.5" would be read as one character. The change is applied to the balance found at
// saving, not to the one first read: 5000 + 10 + 250.5 gives 5260.5. The checks are made again
// there too: 16777215 could take a deposit of 1, but after the other copy's deposit 16777216
// cannot.
TEST_F(TransactTest, ChangesMadeMeanwhileByAnotherCopy) {
  for (const dialogue_case& c : meanwhile_cases) expect_dialogue(c, screen::transact);
}

TEST_F(TransactFileStoreTest,
       WithoutUnnamedFilesTheAnswersAreAppliedInALockedPassAfterTheQuestions) {
  // No unnamed files at all, or none that can be named (no /proc): the same dialogues.
  for (fs_call call : {fs_call::open_unnamed, fs_call::link_unnamed}) {
    // use_file_system is given a pointer, so the object has to live until both tables have run. A
    // new one is made for each of the two calls.
    failing_file_system no_unnamed_files(call, 1, EOPNOTSUPP, true);
    use_file_system(&no_unnamed_files);
    for (const dialogue_case& c : meanwhile_cases) expect_dialogue(c, screen::transact);
    // The expected texts and records are the same as in the ordinary run, so the clerk cannot tell
    // which way of saving was used.
    for (const dialogue_case& c : transact_cases) expect_dialogue(c, screen::transact);
  }
}

// The eleven-digit token is dropped whole and the number asked for again, so 101 is the answer to
// the second question; taking its first ten digits would have looked up account 1234567890. The
// fixed types are compared without regard to case, and "fixed4" shows that the beginning of the
// word is not enough.
TEST_F(TransactTest, NumbersThatAreNoAccountAndEveryFixedType) {
  for (const dialogue_case& c : edge_cases) expect_dialogue(c, screen::transact);
}

// The balance expected afterwards is still spelled "5000", which shows that record.dat was not
// replaced by a half-written file.
TEST_F(TransactFileStoreTest, AFullDiskSaysTheChangeWasNotSavedInPlaceOfItsSuccess) {
  failing_file_system full(fs_call::write, 1, ENOSPC, true);
  use_file_system(&full);
  expect_dialogue({"deposit", account(101, "saving", "5000"), "101 1 250.5 0",
                   ask_number + ask_kind + ask_deposit + not_saved + "No space left on device\a" +
                       go_on_text + "\f" + closing,
                   account(101, "saving", "5000")},
                  screen::transact);
  // The screen gives the system's reason, while the error output names the file that could not be
  // written and says what state record.dat is in.
  EXPECT_EQ(errors(),
            "\nquendavor: the change was not saved (cannot write new.dat); record.dat is "
            "unchanged\n");
}

// 3e38 + 3e38 is past the largest float, about 3.4e38. The amount is refused as it is answered, so
// the screen goes straight on with no success and no not_saved text. The session still ends in a
// rewrite, which spells the old balance out in full.
TEST_F(TransactTest, ABalanceThatWouldNotBeFiniteIsRefused) {
  expect_dialogue({"overflow", account(101, "saving", "3e38"), "101 1 3e38 0",
                   ask_number + ask_kind + ask_deposit + go_on_text + "\f" + closing,
                   account(101, "saving", "300000000549775575777803994281145270272.000000")},
                  screen::transact);
  EXPECT_EQ(errors(),
            "quendavor: that would make the balance too large to keep; the balance is "
            "unchanged\n");
}

// Balances are floats with 24 significant bits. From 2^24 on they are 2 apart, so 16777216 + 1
// rounds back to 16777216, and 33554432 - 1 likewise comes back unchanged. Near a million the step
// is 0.0625, and a cent is less than half of it. Such a change would be reported as made and alter
// nothing, so it is refused with a warning.
TEST_F(TransactTest, AnAmountTheBalanceCannotHoldIsRefused) {
  struct hold_case {
    const char* what;
    std::string balance;
    std::string typed;  // the choice and the amount
    std::string warning;
  };
  const hold_case cases[] = {
      {"a deposit of 1 onto 2^24", "16777216.000000", "1 1",
       "the balance P 16777216.00 cannot hold a change of P 1.00"},
      {"a withdrawal of 1 from 2^25", "33554432.000000", "2 1",
       "the balance P 33554432.00 cannot hold a change of P 1.00"},
      {"a cent onto a million", "1000000.000000", "1 0.01",
       "the balance P 1000000.00 cannot hold a change of P 0.01"},
      {"a negative deposit", "33554432.000000", "1 -1",
       "the balance P 33554432.00 cannot hold a change of P -1.00"},
  };
  for (const hold_case& c : cases) {
    // The choice is the first character of the typed answers and decides which amount question the
    // screen should show.
    bool deposit = c.typed[0] == '1';
    expect_dialogue({c.what, account(101, "saving", c.balance), "101 " + c.typed + " 0",
                     ask_number + ask_kind + (deposit ? ask_deposit : ask_withdrawal) + go_on_text +
                         "\f" + closing,
                     account(101, "saving", c.balance)},
                    screen::transact);
    EXPECT_EQ(errors(), "quendavor: " + c.warning + "; the balance is unchanged\n") << c.what;
    // A refused amount must not leave a journal entry for a change that did not happen.
    EXPECT_FALSE(file_exists("journal.jsonl")) << c.what;
  }
  // A change the balance holds, rounded, is made; so is one of nothing, and one past 2^24 that
  // a float holds.
  const std::pair<std::string, std::string> made[] = {
      {"0.005", "0.005000"}, {"0", "16777216.000000"}, {"2", "16777218.000000"}};
  // An amount of 0 is accepted although the balance stays the same, so an unchanged balance alone
  // is no ground for refusal. 16777216 + 2 is the next float up and is kept exactly.
  for (const auto& [amount, after] : made) {
    // The half cent needs an empty account; added to 16777216 it would be lost and refused like
    // the cases above.
    std::string before = amount == "0.005" ? "0.000000" : "16777216.000000";
    expect_dialogue({"made", account(101, "saving", before), "101 1 " + amount + " 0",
                     ask_number + ask_kind + ask_deposit + deposited + go_on_text + "\f" + closing,
                     account(101, "saving", after)},
                    screen::transact);
    // No warning may appear even for 0.005, which a float holds only approximately.
    EXPECT_EQ(errors(), "") << amount;
  }
}

}  // namespace
}  // namespace quendavor::testing
