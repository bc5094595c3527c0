#include "console/login.h"

#include <unistd.h>

#include <climits>
#include <cstring>

#include "console/console.h"
#include "console/login_log.h"
#include "console/password_hash.h"

namespace quendavor {

std::string login_password_hash;
int wrong_passwords_in_a_row = 0;

bool login_password_right(std::string_view typed, const std::string& hash) {
  bool right = password_matches_hash(typed, hash);
  if (right) {
    wrong_passwords_in_a_row = 0;
  } else if (wrong_passwords_in_a_row < INT_MAX) {
    ++wrong_passwords_in_a_row;
  }
  login_log(attempt_at(STDIN_FILENO, right, wrong_passwords_in_a_row));
  return right;
}

screen login() {
  std::string password;
  if (!ask_password("\n\n\t\tEnter the password to login:", password, password_limit)) {
    return screen::exit;
  }
  bool match = login_password_right(password, login_password_hash);
  explicit_bzero(password.data(), password.size());
  if (match) {
    print("\n\nPassword Match!\nLOADING");
    for (int dot = 0; dot < 7; ++dot) {
      fordelay(short_pause_count);
      print(".");
    }
    clear_screen();
    return screen::menu;
  }
  print("\n\nWrong password!!\a\a\a");
  for (;;) {
    if (!ask_integer("\nEnter 1 to try again and 0 to exit:", exits)) return screen::exit;
    if (exits == 1) {
      clear_screen();
      return screen::login;
    }
    if (exits == 0) {
      clear_screen();
      return screen::exit;
    }
    print("\nInvalid!");
    fordelay(long_pause_count);
    clear_screen();
  }
}

}  // namespace quendavor
