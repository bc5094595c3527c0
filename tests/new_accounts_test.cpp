// Opening an account.
#include <gtest/gtest.h>

#include "tests/dialogue.h"
#include "tests/failing_file_system.h"

namespace quendavor::testing {
namespace {

const std::string banner = "\f\t\t\t\xb2\xb2\xb2 ADD RECORD  \xb2\xb2\xb2\xb2";
// Typed answers do not appear in the captured text, so the questions follow each other directly.
const std::string ask_date_and_number =
    "\n\n\nEnter today's date(mm/dd/yyyy):\nEnter the account number:";
// Tests that repeat the type question cut it out from "\nType" to the end, so it must stay the
// last question here and keep that beginning.
const std::string ask_details =
    "\nEnter the name:\nEnter the date of birth(mm/dd/yyyy):\nEnter the age:\nEnter the "
    "address:\nEnter the citizenship number:\nEnter the phone number: \nEnter the amount to "
    "deposit:P\nType of account:\n\t#Saving\n\t#Current\n\t#Fixed1(for 1 year)\n\t#Fixed2(for 2 "
    "years)\n\t#Fixed3(for 3 years)\n\n\tEnter your choice:";
const std::string created = "\nAccount created successfully!";
const std::string go_on_text = "\n\n\n\t\tEnter 1 to go to the main menu and 0 to exit:";
const std::string in_use = "Account no. already in use!{long pause}";

// The phone is kept as a number, so its leading 0 is lost: 09171234567 is stored as
// 9171234567.000000.
const std::string maria_typed = "Maria 3/14/1990 31 Cebu 4471209 09171234567 5000 saving";

// The screen of one attempt that is accepted, up to the go-on prompt.
const std::string accepted = banner + ask_date_and_number + ask_details + created + go_on_text;

// A row gives its name, record.dat before, the typed text, the text shown and record.dat after;
// std::nullopt means there is no file. In the third row 101 and 102 are refused, each time
// starting over with the date, so the 12/25/2021 typed with 103 is the one stored. In the fourth,
// 1234567.89 becomes 1234567.875000, since floats of that size are 0.125 apart.
const dialogue_case open_cases[] = {
    {"no file: any number is accepted, and the file holds one line", std::nullopt,
     "12/25/2021 101 " + maria_typed + " 0", accepted + "\f" + closing, maria},
    {"an empty file", "", "12/25/2021 101 " + maria_typed + " 0", accepted + "\f" + closing, maria},
    {"a number in use is refused each time, and the last date typed is kept", maria + jose,
     "1/1/2020 101 2/2/2020 101 3/3/2020 102 12/25/2021 103 " + maria_typed + " 0",
     banner + ask_date_and_number + in_use + banner + ask_date_and_number + in_use + banner +
         ask_date_and_number + in_use + accepted + "\f" + closing,
     maria + jose +
         "103 Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 saving 5000.000000 12/25/2021\n"},
    {"the type is stored as typed; balances are single precision; nothing is validated", maria,
     "6/30/2023 -5 Ana 13/40/0 -2 X Y 0 1234567.89 Saving 1", accepted + "\f" + main_menu + closing,
     maria + "-5 Ana 13/40/0 -2 X Y 0.000000 Saving 1234567.875000 6/30/2023\n"},
    {"answers that are no number are asked again", std::nullopt,
     "x 12/25/2021 y 101 Maria 3/14 3/14/1990 z 31 Cebu 4471209 nan 09171234567 P 5000 saving 0",
     banner + "\n\n\nEnter today's date(mm/dd/yyyy):\n\n\nEnter today's date(mm/dd/yyyy):" +
         "\nEnter the account number:\nEnter the account number:\nEnter the name:" +
         "\nEnter the date of birth(mm/dd/yyyy):\nEnter the date of birth(mm/dd/yyyy):" +
         "\nEnter the age:\nEnter the age:\nEnter the address:\nEnter the citizenship number:" +
         "\nEnter the phone number: \nEnter the phone number: \nEnter the amount to deposit:P" +
         "\nEnter the amount to deposit:P" + ask_details.substr(ask_details.find("\nType")) +
         created + go_on_text + "\f" + closing,
     maria},
    {"end of input part way: nothing is written", maria, "12/25/2021 102 Jose 1/2/1985",
     banner + ask_date_and_number +
         "\nEnter the name:\nEnter the date of birth(mm/dd/yyyy):\nEnter the age:" + closing,
     maria},
    {"a last line without its newline gets one first", maria.substr(0, maria.size() - 1),
     "1/5/2022 102 Jose 1/2/1985 40 Davao 1234 9181112222 -200 current 0",
     accepted + "\f" + closing, maria + jose},
};

const std::string jose_typed = "Jose 1/2/1985 40 Davao 1234 9181112222 -200 current";

// In the first row 102 is free when typed, and \x01 marks the point before the name where the
// other copy's line comes in. The number is checked again on saving, so the refusal comes after
// all the details. In the second row the old last line ends in "12/25/": joined to it, 102 would
// be read as the year. A newline is therefore written first, and the listing shows 101 and 102 but
// not the cut record.
const dialogue_case meanwhile_cases[] = {
    {"the number taken meanwhile by another copy: refused, and the date asked again",
     maria,
     "1/5/2022 102 \x01" + jose_typed + " 1/6/2022 103 " + jose_typed + " 0",
     banner + ask_date_and_number + ask_details + in_use + accepted + "\f" + closing,
     maria + jose +
         "103 Jose 1/2/1985 40 Davao 1234 9181112222.000000 current -200.000000 1/6/2022\n",
     {[] { another_copy_appends(jose); }}},
    {"a last line cut short in a date never takes the new account for its year",
     maria + "103 Ana 1/1/1990 30 X Y 1.000000 saving 1.000000 12/25/",
     "1/5/2022 102 " + jose_typed + " 1 6 1",
     accepted + "\f" + main_menu + "\f\f\nACC. NO.\tNAME\t\t\tADDRESS\t\t\tPHONE\n" +
         "\n   101\t      Maria\t\t\t      Cebu\t\t9171234567" +
         "\n   102\t       Jose\t\t\t     Davao\t\t9181112222" +
         "\n\nEnter 1 to go to the main menu and 0 to exit:\f" + main_menu + closing,
     maria + "103 Ana 1/1/1990 30 X Y 1.000000 saving 1.000000 12/25/\n" + jose},
};

class NewAccountsTest : public dialogue_test {};

TEST_F(NewAccountsTest, ChangesMadeMeanwhileAndLastLinesCutShort) {
  for (const dialogue_case& c : meanwhile_cases) expect_dialogue(c, screen::new_accounts);
}

TEST_F(NewAccountsTest, AFullDiskSaysTheAccountWasNotSavedInPlaceOfItsSuccess) {
  // Writing fails with ENOSPC, whose text is the reason shown. All the questions have been
  // answered by then, and record.dat must still hold just the first account.
  failing_file_system full(fs_call::write, 1, ENOSPC, true);
  // Just the address is passed, so full must stay alive until the dialogue is over.
  use_file_system(&full);
  expect_dialogue(
      {"new account", maria, "1/5/2022 102 " + jose_typed + " 0",
       banner + ask_date_and_number + ask_details +
           "\n\nThe change was NOT saved: No space left on device\a" + go_on_text + "\f" + closing,
       maria},
      screen::new_accounts);
}

TEST_F(NewAccountsTest, ARecordDatThatCannotBeWrittenIsSaidBeforeTheFirstQuestion) {
  // The access check on record.dat fails with EACCES, so choosing 1 brings the menu back without
  // the ADD RECORD banner, and 7 then exits.
  failing_file_system read_only(fs_call::access, 1, EACCES, true, "record.dat");
  use_file_system(&read_only);
  expect_dialogue(
      {"read-only record.dat", maria, "1 7", main_menu + "\f" + main_menu + "\f" + closing, maria},
      screen::menu);
  // The reason goes to the error output, apart from the screen text compared above.
  EXPECT_EQ(errors(),
            "quendavor: cannot write record.dat: Permission denied; nothing can be changed here\n");
}

TEST_F(NewAccountsTest, Dialogues) {
  for (const dialogue_case& c : open_cases) expect_dialogue(c, screen::new_accounts);
}

TEST_F(NewAccountsTest, AWordOverItsLimitIsRefusedAndAskedAgain) {
  // 60 bytes is one over the name's limit and 59 just fits, so both sides of the limit are tried.
  // The citizenship number of 16 bytes and the type of 13 are likewise over their limits of 15 and
  // 11.
  std::string long_name(60, 'n');
  std::string name59(59, 'n');
  // A refusal repeats that one question, and the answers given before it are kept.
  expect_dialogue(
      {"name of 60 bytes", std::nullopt,
       "12/25/2021 101 " + long_name + " " + name59 +
           " 3/14/1990 31 Cebu 1234567890123456 4471209 1 1 Fixed1-for-1y saving 0",
       banner + ask_date_and_number + "\nEnter the name:" +
           "\nEnter the name:\nEnter the date of birth(mm/dd/yyyy):\nEnter the "
           "age:\nEnter the address:\nEnter the citizenship number:\nEnter the "
           "citizenship number:\nEnter the phone number: \nEnter the amount to "
           "deposit:P" +
           ask_details.substr(ask_details.find("\nType")) +
           ask_details.substr(ask_details.find("\nType")) + created + go_on_text + "\f" + closing,
       "101 " + name59 + " 3/14/1990 31 Cebu 4471209 1.000000 saving 1.000000 12/25/2021\n"},
      screen::new_accounts);
  EXPECT_EQ(errors(),
            "quendavor: that is 60 bytes long; at most 59 are kept here, please type it "
            "again\n"
            "quendavor: that is 16 bytes long; at most 15 are kept here, please type it "
            "again\n"
            "quendavor: that is 13 bytes long; at most 11 are kept here, please type it "
            "again\n");
}

TEST_F(NewAccountsTest, AWordWithAControlCharacterIsRefusedAndAskedAgain) {
  const std::string ask_type = ask_details.substr(ask_details.find("\nType"));
  // A bad word is refused whole, not stripped of its control characters: sa\bving is dropped, and
  // saving has to be typed anew.
  expect_dialogue(
      {"name, address, citizenship number and type", std::nullopt,
       "12/25/2021 101 \x1b]0;pwned\x07 Ana 3/14/1990 31 \x1b[2J\x1b[31m Cebu 44\x7f 4471209 1 "
       "1 sa\bving saving 0",
       banner + ask_date_and_number + "\nEnter the name:\nEnter the name:" +
           "\nEnter the date of birth(mm/dd/yyyy):\nEnter the age:\nEnter the address:\nEnter "
           "the address:\nEnter the citizenship number:\nEnter the citizenship number:" +
           "\nEnter the phone number: \nEnter the amount to deposit:P" + ask_type + ask_type +
           created + go_on_text + "\f" + closing,
       "101 Ana 3/14/1990 31 Cebu 4471209 1.000000 saving 1.000000 12/25/2021\n"},
      screen::new_accounts);
  auto refused = [](const char* byte) {
    return std::string("quendavor: that holds a control character (byte ") + byte +
           "), which is not kept here; please type it again\n";
  };
  // There is one message for each refused word, naming its first control byte: the name holds 0x1B
  // and 0x07, yet just 0x1B is reported.
  EXPECT_EQ(errors(), refused("0x1B") + refused("0x1B") + refused("0x7F") + refused("0x08"));
}

}  // namespace
}  // namespace quendavor::testing
