// Removing an account.
#include <gtest/gtest.h>

#include "tests/dialogue.h"
#include "tests/failing_file_system.h"

namespace quendavor::testing {
namespace {

// Plays typed answers through the delete screen and the menu, then compares the screen text, the
// records left and, for failures, the error output. A case gives a label, the records before, the
// input, the expected screen and the records after, and expect_dialogue runs it from the screen
// named. The file store tests put a failing file system in place first, so that the run meets the
// fault.
const std::string ask_number = "Enter the account no. of the customer you want to delete:";
const std::string removed = "\nRecord deleted successfully!\n";
const std::string go_on_text = "\nEnter 1 to go to the main menu and 0 to exit:";
const std::string try_again = "\nEnter 0 to try again,1 to return to main menu and 2 to exit:";

// Just the number and name vary, so two rows in a case differ in nothing else.
std::string account(int number, const std::string& name) {
  return std::to_string(number) + " " + name +
         " 3/14/1990 31 Cebu 4471209 9171234567.000000 saving 5000.000000 12/25/2021\n";
}

// Answers are taken in order: "103 9 0 104 2" misses on 103, has 9 rejected, tries again with 0,
// misses on 104 and exits with 2. The last case's record has no newline at its end and must stay
// that way.
const dialogue_case delete_cases[] = {
    {"the only account; the list then shows NO RECORDS!!", account(101, "Maria"), "101 1 6 0",
     ask_number + removed + go_on_text + "\f" + main_menu +
         "\f\f\nACC. NO.\tNAME\t\t\tADDRESS\t\t\tPHONE\n\f\nNO RECORDS!!\n\n\nEnter 1 to go to "
         "the main menu and 0 to exit:\f" +
         closing,
     ""},
    {"two records with the number: both go, each said",
     account(101, "A") + account(102, "B") + account(101, "C"), "101 0",
     ask_number + removed + removed + go_on_text + "\f" + closing, account(102, "B")},
    {"a number no record carries leaves every record; the screen is not cleared",
     account(101, "A") + account(102, "B"), "103 9 0 104 2",
     ask_number + "\nRecord not found!!\a\a\a" + try_again + "\nInvalid!\a" + try_again +
         ask_number + "\nRecord not found!!\a\a\a" + try_again + closing,
     account(101, "A") + account(102, "B")},
    {"end of input at the number changes nothing", "101 A 1/1/1 1 B C 1 D 1 1/1/1", "",
     ask_number + closing, "101 A 1/1/1 1 B C 1 D 1 1/1/1"},
};

class DeletedTest : public dialogue_test {};
// What only files have: a file system that fails, a folder or a file that cannot be written,
// the warnings of a damaged line.
class DeletedFileStoreTest : public dialogue_test {};

TEST_F(DeletedFileStoreTest, AFullDiskSaysTheRemovalWasNotSavedInPlaceOfItsSuccess) {
  failing_file_system full(fs_call::write, 1, ENOSPC, true);
  // The object is a local passed by address, so it has to outlive the dialogue below.
  use_file_system(&full);
  // The failure text stands where the success text would be, the usual question still follows, and
  // both records stay.
  expect_dialogue({"removal", account(101, "A") + account(102, "B"), "101 0",
                   ask_number + "\n\nThe change was NOT saved: No space left on device\a" +
                       go_on_text + "\f" + closing,
                   account(101, "A") + account(102, "B")},
                  screen::deleted);
  EXPECT_EQ(errors(),
            "\nquendavor: the change was not saved (cannot write new.dat); record.dat is "
            "unchanged\n");
}

TEST_F(DeletedFileStoreTest, AFolderThatCannotBeChangedIsSaidBeforeTheFirstQuestion) {
  failing_file_system read_only(fs_call::access, 1, EROFS, true, ".");
  use_file_system(&read_only);
  // From the menu, 5 brings the menu back without asking for a number, and 7 leaves.
  expect_dialogue({"read-only folder", account(101, "A"), "5 7",
                   main_menu + "\f" + main_menu + "\f" + closing, account(101, "A")},
                  screen::menu);
  EXPECT_EQ(errors(),
            "quendavor: cannot change files in the working directory: Read-only file system; "
            "nothing can be changed here\n");
}

TEST_F(DeletedTest, Dialogues) {
  for (const dialogue_case& c : delete_cases) expect_dialogue(c, screen::deleted);
}

}  // namespace
}  // namespace quendavor::testing
