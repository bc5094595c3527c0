// The customer list.
#include <gtest/gtest.h>

#include "tests/dialogue.h"

namespace quendavor::testing {
namespace {

// The first \f comes from leaving the menu and the second from the list, so the test that starts
// at screen::view_list expects only one.
const std::string heading = "\f\f\nACC. NO.\tNAME\t\t\tADDRESS\t\t\tPHONE\n";
const std::string go_on_text = "\n\nEnter 1 to go to the main menu and 0 to exit:";

// The number is padded to 6 characters, the name to 10 after a space and the address to 10; longer
// words widen the line instead of being cut. The phone is shown without decimals, so 12.5 becomes
// 12. The no-file case expects nullopt afterwards, so listing must not create the file, and its 5
// is refused and the prompt repeated.
const dialogue_case list_cases[] = {
    {"one account: the heading, an empty line, the account", maria, "6 0",
     main_menu + heading + "\n   101\t      Maria\t\t\t      Cebu\t\t9171234567" + go_on_text +
         "\f" + closing,
     maria},
    {"in file order; long words whole; balance, type and dates left out",
     jose + "-7 Maximiliana 1/1/1 1 Zamboanga-City 9 12.5 fixed1 1 1/1/1\n", "6 0",
     main_menu + heading + "\n   102\t       Jose\t\t\t     Davao\t\t9181112222" +
         "\n    -7\t Maximiliana\t\t\tZamboanga-City\t\t12" + go_on_text + "\f" + closing,
     jose + "-7 Maximiliana 1/1/1 1 Zamboanga-City 9 12.5 fixed1 1 1/1/1\n"},
    {"an empty file", "", "6 0",
     main_menu + heading + "\f\nNO RECORDS!!\n" + go_on_text + "\f" + closing, ""},
    {"no file, and none is made", std::nullopt, "6 5 1 7",
     main_menu + heading + "\f\nNO RECORDS!!\n" + go_on_text + "\f\nInvalid!\a" + go_on_text +
         "\f" + main_menu + "\f" + closing,
     std::nullopt},
};

class ViewListTest : public dialogue_test {};

TEST_F(ViewListTest, Dialogues) {
  for (const dialogue_case& c : list_cases) expect_dialogue(c, screen::menu);
}

TEST_F(ViewListTest, DamagedLinesAreSkippedWithAWarning) {
  expect_dialogue({"damaged line", maria + "junk\n", "6 0",
                   main_menu + heading + "\n   101\t      Maria\t\t\t      Cebu\t\t9171234567" +
                       go_on_text + "\f" + closing,
                   maria + "junk\n"},
                  screen::menu);
  EXPECT_EQ(errors(), "quendavor: record.dat line 2 is damaged; skipped\n");
}

// An account whose name would retitle the clerk's window and whose address would clear the
// screen and turn it red.
const std::string hostile =
    "105 \x1b]0;pwned\x07 1/1/1990 30 \x1b[2J\x1b[31m 4471209 9170000000.000000 saving "
    "10.000000 1/1/2020\n";

TEST_F(ViewListTest, StoredTextThatWouldDriveATerminalIsShownSafeThereAndAsStoredElsewhere) {
  auto listed = [](const std::string& name, const std::string& address) {
    return "\f\nACC. NO.\tNAME\t\t\tADDRESS\t\t\tPHONE\n\n   105\t " + name + "\t\t\t " + address +
           "\t\t9170000000" + go_on_text + "\f" + closing;
  };
  expect_dialogue(
      {"through a pipe", hostile, "0", listed("\x1b]0;pwned\x07", "\x1b[2J\x1b[31m"), hostile},
      screen::view_list);
  // Each control byte becomes one question mark, so the padding is the same in both runs. The file
  // must keep the raw bytes either way.
  mode_ = {.utf8 = true, .safe_text = true};
  expect_dialogue({"on a terminal", hostile, "0", listed("?]0;pwned?", "?[2J?[31m"), hostile},
                  screen::view_list);
}

}  // namespace
}  // namespace quendavor::testing
