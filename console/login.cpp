/*
 * Checks one typed password against login_password_hash, which must be set beforehand, and returns
 * the next screen. A retry is not a loop here but a return of screen::login. End of input at
 * either prompt leads to the exit.
 */
#include "console/login.h"

#include <cstring>

#include "console/console.h"
#include "console/password_hash.h"

namespace quendavor {

std::string login_password_hash;

screen login() {
  std::string password;
  if (!ask_password("\n\n\t\tEnter the password to login:", password, password_limit)) {
    return screen::exit;
  }
  bool match = password_matches_hash(password, login_password_hash);
  // Wiped before the result is acted on; unlike memset, this call is not optimised away.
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
