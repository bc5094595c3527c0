// The login screen: the password, the LOADING dots, and the try-again prompt.
#include <crypt.h>
#include <gtest/gtest.h>

#include "console/login.h"

#include "tests/dialogue.h"

namespace quendavor::testing {
namespace {

const std::string ask_password = "\n\n\t\tEnter the password to login:";
// The expected text holds a {short pause} marker where the program waits, one before each of the
// seven dots, so a missing or misplaced wait fails the comparison just as a wrong letter would.
const std::string loading =
    "\n\nPassword Match!\nLOADING{short pause}.{short pause}.{short pause}.{short pause}."
    "{short pause}.{short pause}.{short pause}.";
const std::string wrong = "\n\nWrong password!!\a\a\a";
const std::string retry = "\nEnter 1 to try again and 0 to exit:";

struct login_case {
  const char* name;
  std::string typed;
  std::string shown;
};

// Typed words are separated by spaces and answer one prompt after another: in "nope 1 Secret-1 7",
// nope fails, 1 asks for the password again, Secret-1 passes and 7 leaves the main menu. At the
// retry prompt 5 gives the invalid message, while x repeats the prompt without it. At end of input
// the closing line comes with no form feed before it.
const login_case login_cases[] = {
    {"right password", "Secret-1 7", ask_password + loading + "\f" + main_menu + "\f" + closing},
    {"wrong, then try again", "nope 1 Secret-1 7",
     ask_password + wrong + retry + "\f" + ask_password + loading + "\f" + main_menu + "\f" +
         closing},
    {"wrong, then exit", "nope 0", ask_password + wrong + retry + "\f" + closing},
    {"wrong, then 5: invalid without a bell, the long pause, the prompt alone", "nope 5 0",
     ask_password + wrong + retry + "\nInvalid!{long pause}\f" + retry + "\f" + closing},
    {"the right password in other letter case", "secret-1 0",
     ask_password + wrong + retry + "\f" + closing},
    {"the right password and more", "Secret-12 0", ask_password + wrong + retry + "\f" + closing},
    {"the beginning of the right password", "Secret 0",
     ask_password + wrong + retry + "\f" + closing},
    {"longer than 14 characters", "Secret-1Secret-1Secret-1 0",
     ask_password + wrong + retry + "\f" + closing},
    {"no number at the retry prompt", "nope x 0",
     ask_password + wrong + retry + retry + "\f" + closing},
    {"end of input at the password", "", ask_password + closing},
    {"end of input at the retry prompt", "nope", ask_password + wrong + retry + closing},
};

class LoginTest : public dialogue_test {};

// Fourteen-bytes is exactly 14 bytes long and must pass. With the added "!" it must fail, which it
// would not if the input were cut to 14 bytes before the check.
TEST_F(LoginTest, APasswordOfTheFullFourteenBytesAndOneMore) {
  crypt_data data{};
  // The hash is written into data, so data stays in the test body until both sessions have run.
  login_password_hash = crypt_rn("Fourteen-bytes", "$6$rounds=1000$salt$", &data, sizeof data);
  EXPECT_EQ(run_session_from(screen::login, "Fourteen-bytes 7"),
            ask_password + loading + "\f" + main_menu + "\f" + closing);
  EXPECT_EQ(run_session_from(screen::login, "Fourteen-bytes! 0"),
            ask_password + wrong + retry + "\f" + closing);
}

TEST_F(LoginTest, Dialogues) {
  for (const login_case& c : login_cases) {
    EXPECT_EQ(run_session_from(screen::login, c.typed), c.shown) << c.name;
  }
}

}  // namespace
}  // namespace quendavor::testing
