// The screens speak only the store interface: the same dialogues, byte for byte, on the file
// store and on a store that keeps the accounts in memory, another clerk's change meanwhile
// made through the interface too.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "records/record_line.h"
#include "tests/dialogue.h"
#include "tests/memory_store.h"

namespace quendavor::testing {
namespace {

// The line the opening case must leave behind. The typed 9170000000 and 100 come back with six
// decimals, and the date typed as today's ends the line as the date of deposit.
const std::string ana =
    "103 Ana 1/1/1990 30 Iloilo 77 9170000000.000000 saving 100.000000 12/25/2021\n";

const std::string list_go_on = "\n\nEnter 1 to go to the main menu and 0 to exit:";
const std::string go_on_text = "\nEnter 1 to go to the main menu and 0 to exit:";
const std::string ask_kind =
    "\n\nDo you want to\n1.Deposit\n2.Withdraw?\n\nEnter your choice(1 for deposit and 2 for "
    "withdraw):";
// All that is shown from the menu up to the amount prompt. The three deposit cases share it,
// because another clerk's change made at that prompt shows nothing until the amount is entered.
const std::string deposit_asked = main_menu + "\fEnter the account no. of the Client:" + ask_kind +
                                  "Enter the amount you want to deposit:P ";

// One session and the accounts around it. before and after hold whole record lines, newline
// included, in the order they are compared; typed runs from the first menu choice to the 0 that
// exits. A case without meanwhile leaves it an empty function, which both tests check before using
// it.
struct store_case {
  const char* name;
  std::vector<std::string> before;
  std::string typed;
  std::string shown;
  std::vector<std::string> after;
  // What another clerk does, through the interface, where the typed text holds meanwhile_mark.
  std::function<void(account_store&)> meanwhile = {};
};

// Answers each record the change hands out with a deposit of 10, then commits. The assertion on
// change comes first, so that a change that could not be started is not dereferenced.
void deposit_ten(account_store& accounts) {
  store_error err;
  auto change = accounts.change(101, err);
  ASSERT_TRUE(change);
  account_record r;
  while (change->next(r)) change->answer({.what = record_answer::kind::deposit, .amount = 10});
  ASSERT_FALSE(change->commit());
}

void remove_101(account_store& accounts) {
  int removed = 0;
  bool opened = false;
  ASSERT_FALSE(accounts.remove(101, removed, opened));
}

// The \x01 in typed marks where the other clerk acts: after account 101 and the deposit are
// chosen, before the amount. The literal is split there because a hex escape would take the digits
// 250 into itself. With deposit_ten, Maria's 5000 becomes 5010 and then 5260.5, so a save based on
// the amount from before the mark (5250.5) would fail the case. With remove_101 only Jose is left,
// and a message takes the place of the success line.
const store_case cases[] = {
    {"the list",
     {maria, jose},
     "6 0",
     main_menu +
         "\f\f\nACC. NO.\tNAME\t\t\tADDRESS\t\t\tPHONE\n\n   101\t      Maria\t\t\t      "
         "Cebu\t\t9171234567\n   102\t       Jose\t\t\t     Davao\t\t9181112222" +
         list_go_on + "\f" + closing,
     {maria, jose}},
    {"an enquiry by name, in other letter case",
     {maria, jose},
     "4 2 JOSE 0",
     main_menu +
         "\fDo you want to check by\n1.Account no\n2.Name\nEnter your choice:Enter the "
         "name:\f\nAccount No.:102\nName:Jose \nDOB:1/2/1985 \nAge:40 \nAddress:Davao "
         "\nCitizenship No:1234 \nPhone number:9181112222 \nType Of Account:current \nAmount "
         "deposited:$-200.00 \nDate Of Deposit:1/5/2022\n\n\n\nYou will get no interest\a\a" +
         go_on_text + "\f" + closing,
     {maria, jose}},
    {"a deposit",
     {maria, jose},
     "3 101 1 250.5 0",
     deposit_asked + "\n\nDeposited successfully!" + go_on_text + "\f" + closing,
     {"101 Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 saving 5250.500000 12/25/2021\n",
      jose}},
    {"another clerk's deposit meanwhile is kept",
     {maria},
     "3 101 1 \x01"
     "250.5 0",
     deposit_asked + "\n\nDeposited successfully!" + go_on_text + "\f" + closing,
     {"101 Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 saving 5260.500000 12/25/2021\n"},
     deposit_ten},
    {"the account removed meanwhile: the deposit is not saved",
     {maria, jose},
     "3 101 1 \x01"
     "250.5 0",
     deposit_asked + "\n\nThe change was NOT saved: account 101 was removed by another copy\a" +
         go_on_text + "\f" + closing,
     {jose},
     remove_101},
    {"a change of address",
     {maria, jose},
     "2 102 1 Manila 0",
     main_menu +
         "\f\nEnter the account no. of the customer whose info you want to change:\nWhich "
         "information do you want to change?\n1.Address\n2.Phone\n\nEnter your choice(1 for "
         "address and 2 for phone):\fEnter the new address:\fChanges saved!\n\n\nEnter 1 to go to "
         "the main menu and 0 to exit:\f" +
         closing,
     {maria, "102 Jose 1/2/1985 40 Manila 1234 9181112222.000000 current -200.000000 1/5/2022\n"}},
    {"a removal",
     {maria, jose},
     "5 101 0",
     main_menu +
         "\fEnter the account no. of the customer you want to delete:\nRecord deleted "
         "successfully!\n" +
         go_on_text + "\f" + closing,
     {jose}},
    {"an opening, after a number in use",
     {maria},
     "1 12/25/2021 101 12/25/2021 103 Ana 1/1/1990 30 Iloilo 77 9170000000 100 saving 0",
     main_menu +
         "\f\f\t\t\t\xb2\xb2\xb2 ADD RECORD  \xb2\xb2\xb2\xb2\n\n\nEnter today's "
         "date(mm/dd/yyyy):\nEnter the account number:Account no. already in use!{long "
         "pause}\f\t\t\t\xb2\xb2\xb2 ADD RECORD  \xb2\xb2\xb2\xb2\n\n\nEnter today's "
         "date(mm/dd/yyyy):\nEnter the account number:\nEnter the name:\nEnter the date of "
         "birth(mm/dd/yyyy):\nEnter the age:\nEnter the address:\nEnter the citizenship "
         "number:\nEnter the phone number: \nEnter the amount to deposit:P\nType of "
         "account:\n\t#Saving\n\t#Current\n\t#Fixed1(for 1 year)\n\t#Fixed2(for 2 "
         "years)\n\t#Fixed3(for 3 years)\n\n\tEnter your choice:\nAccount created "
         "successfully!\n\n\n\t\tEnter 1 to go to the main menu and 0 to exit:\f" +
         closing,
     {maria, ana}},
};

// Adds no separator, as each line carries its own newline; no lines give an empty text.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

class StoreInterfaceTest : public dialogue_test {};

TEST_F(StoreInterfaceTest, TheFileStore) {
  for (const store_case& c : cases) {
    std::vector<std::function<void()>> meanwhile;
    if (c.meanwhile) {
      meanwhile.push_back([&c] {
        // A second file_store, made only when this callback runs, so the two clerks meet in the
        // file and not in a shared object.
        file_store another_copy(store_messages());
        c.meanwhile(another_copy);
      });
    }
    expect_dialogue({c.name, joined(c.before), c.typed, c.shown, joined(c.after), meanwhile},
                    screen::menu);
  }
}

// Each case gets a new memory_store, so no account is carried over from the one before. The lines
// are parsed into records on the way in and written as lines again afterwards, which lets the text
// expected of the file store serve here unchanged.
TEST_F(StoreInterfaceTest, AStoreInMemory) {
  for (const store_case& c : cases) {
    memory_store accounts;
    for (const std::string& line : c.before) accounts.accounts.push_back(record_of(line));
    use_store(accounts);
    std::vector<std::function<void()>> meanwhile;
    // The other clerk works on the very store the screens use, since no file exists through which
    // a second object could see the accounts.
    if (c.meanwhile) meanwhile.push_back([&] { c.meanwhile(accounts); });
    EXPECT_EQ(run_session_from(screen::menu, c.typed, meanwhile), c.shown) << c.name;
    std::string after;
    for (const account_record& r : accounts.accounts) append_record_line(after, r);
    EXPECT_EQ(after, joined(c.after)) << c.name;
    EXPECT_FALSE(record_dat()) << c.name << ": the screens touched record.dat";
  }
}

}  // namespace
}  // namespace quendavor::testing
