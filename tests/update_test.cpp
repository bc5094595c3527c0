// Changing the address or the phone number of an account.
#include <gtest/gtest.h>

#include "tests/dialogue.h"
#include "tests/failing_file_system.h"

namespace quendavor::testing {
namespace {

// These strings stand above the case tables because the tables are built from them, and
// namespace-scope objects in one file are initialised in order of definition. This prompt has no
// leading form feed, so the case that sees it twice adds \f itself.
const std::string ask_number =
    "\nEnter the account no. of the customer whose info you want to change:";
const std::string ask_which =
    "\nWhich information do you want to change?\n1.Address\n2.Phone\n\nEnter your choice(1 for "
    "address and 2 for phone):";
const std::string ask_address = "\fEnter the new address:";
const std::string ask_phone = "\fEnter the new phone number:";
const std::string saved = "\fChanges saved!";
const std::string go_on_text = "\n\n\nEnter 1 to go to the main menu and 0 to exit:";
const std::string not_found_text =
    "\f\nRecord not found!!\a\a\a\nEnter 0 to try again,1 to return to main menu and 2 to exit:";

// Only the number, address and phone vary. The phone is text so that a case can use a spelling the
// program would not write: 3e0 goes in, and 3.000000 is expected once the file has been rewritten.
std::string account(int number, const std::string& address, const std::string& phone) {
  return std::to_string(number) + " Maria 3/14/1990 31 " + address + " 4471209 " + phone +
         " saving 5000.000000 12/25/2021\n";
}

// A case holds a name, the file before, the typed input, the whole expected output and the file
// after, where nullopt means no file. The phone shows whether the file was rewritten: in the last
// case 2 stays 2 instead of becoming 2.000000. With Lapu Lapu, the first word becomes the address,
// the second fails at the go-on prompt, which is repeated, and 1 opens the menu. Closing has no \f
// before it where the input runs out.
const dialogue_case update_cases[] = {
    {"the address of the second of three; the others only reformatted",
     account(1, "Cebu", "1") + account(2, "Cebu", "2.000000") + account(3, "Iloilo", "3e0"),
     "2 1 Manila 0", ask_number + ask_which + ask_address + saved + go_on_text + "\f" + closing,
     account(1, "Cebu", "1.000000") + account(2, "Manila", "2.000000") +
         account(3, "Iloilo", "3.000000")},
    {"the phone; a leading zero is lost", account(2, "Cebu", "2.000000"), "2 2 09171234567 1 7",
     ask_number + ask_which + ask_phone + saved + go_on_text + "\f" + main_menu + "\f" + closing,
     account(2, "Cebu", "9171234567.000000")},
    {"choice 3 changes nothing and the go-on prompt follows", account(2, "Cebu", "2.000000"),
     "2 3 5", ask_number + ask_which + "\f" + go_on_text + "\f" + closing,
     account(2, "Cebu", "2.000000")},
    {"a second word is left for the next prompt", account(2, "Cebu", "2.000000"), "2 1 Lapu Lapu 1",
     ask_number + ask_which + ask_address + saved + go_on_text + go_on_text + "\f" + main_menu +
         closing,
     account(2, "Lapu", "2.000000")},
    {"two records with the number: asked for each", account(2, "A", "1") + account(2, "B", "1"),
     "2 1 X 2 7 0",
     ask_number + ask_which + ask_address + saved + ask_which + ask_phone + saved + go_on_text +
         "\f" + closing,
     account(2, "X", "1.000000") + account(2, "B", "7.000000")},
    {"not found; try again", account(2, "Cebu", "2.000000"), "9 0 9 2",
     ask_number + not_found_text + "\f" + ask_number + not_found_text + "\f" + closing,
     account(2, "Cebu", "2.000000")},
    {"no file: not found, and an empty file is left", std::nullopt, "9 2",
     ask_number + not_found_text + "\f" + closing, ""},
    {"end of input at the new address changes nothing", account(2, "Cebu", "2"), "2 1",
     ask_number + ask_which + ask_address + closing, account(2, "Cebu", "2")},
};

// The function ending each case plays the other copy, and \x01 in the input marks when it acts,
// after the last prompt. The literal is split there because a hex escape swallows every hex digit
// that follows, as in \x01777. In the second case the deposit turns 5000 into 5010, and the new
// phone must land on that record, not on the one read earlier.
const dialogue_case meanwhile_cases[] = {
    {"the account removed meanwhile: the address is not changed",
     account(1, "Cebu", "1.000000") + account(2, "Cebu", "2.000000"),
     "2 1 \x01"
     "Manila 0",
     ask_number + ask_which + ask_address +
         "\n\nThe change was NOT saved: account 2 was removed by another copy\a" + go_on_text +
         "\f" + closing,
     account(1, "Cebu", "1.000000"),
     {[] { another_copy_removes(2); }}},
    {"another copy's deposit meanwhile is kept, and the new phone replaces the old",
     account(2, "Cebu", "2.000000"),
     "2 2 \x01"
     "777 0",
     ask_number + ask_which + ask_phone + saved + go_on_text + "\f" + closing,
     "2 Maria 3/14/1990 31 Cebu 4471209 777.000000 saving 5010.000000 12/25/2021\n",
     {[] { another_copy_deposits(2, 10); }}},
};

class UpdateTest : public dialogue_test {};
// What only files have: a file system that fails, a folder or a file that cannot be written,
// the warnings of a damaged line.
class UpdateFileStoreTest : public dialogue_test {};

TEST_F(UpdateTest, ChangesMadeMeanwhileByAnotherCopy) {
  for (const dialogue_case& c : meanwhile_cases) expect_dialogue(c, screen::update);
}

// The error takes the place of the saved message, the go-on prompt still follows, and the file
// keeps its old address.
TEST_F(UpdateFileStoreTest, AFullDiskSaysTheChangeWasNotSavedInPlaceOfChangesSaved) {
  failing_file_system full(fs_call::write, 1, ENOSPC, true);
  use_file_system(&full);
  expect_dialogue(
      {"new address", account(2, "Cebu", "2.000000"), "2 1 Manila 0",
       ask_number + ask_which + ask_address +
           "\n\nThe change was NOT saved: No space left on device\a" + go_on_text + "\f" + closing,
       account(2, "Cebu", "2.000000")},
      screen::update);
}

TEST_F(UpdateTest, Dialogues) {
  for (const dialogue_case& c : update_cases) expect_dialogue(c, screen::update);
}

TEST_F(UpdateTest, AnAddressOverItsLimitIsAskedAgain) {
  // The repeated prompt is spelled out because it lacks the form feed that begins ask_address. The
  // 60 letters are dropped whole, not cut to 59, and Manila answers the second prompt.
  expect_dialogue(
      {"60 bytes", account(2, "Cebu", "2.000000"), "2 1 " + std::string(60, 'a') + " Manila 0",
       ask_number + ask_which + ask_address + "Enter the new address:" + saved + go_on_text + "\f" +
           closing,
       account(2, "Manila", "2.000000")},
      screen::update);
  EXPECT_EQ(errors(),
            "quendavor: that is 60 bytes long; at most 59 are kept here, please type it "
            "again\n");
}

}  // namespace
}  // namespace quendavor::testing
