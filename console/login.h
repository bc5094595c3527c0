// Start-up and login: the single password that guards the system.
#pragma once

#include <string>
#include <string_view>

#include "console/navigation.h"

namespace quendavor {

// The crypt(3) hash of the login password, from the settings; the password itself is never
// held beyond the moment it is checked.
extern std::string login_password_hash;

// Wrong passwords typed in a row since the process started or since the last right one. It is
// kept only in the process: each run starts afresh.
extern int wrong_passwords_in_a_row;

// True when typed is the login password of hash. Tells login_log of the attempt, typed at
// standard input's terminal (never the password); a wrong one adds to wrong_passwords_in_a_row,
// a right one sets it to 0.
bool login_password_right(std::string_view typed, const std::string& hash);

// The login screen: the password, "Password Match!" and the LOADING dots, or the try-again
// prompt. Returns the main menu, the login again, or the exit.
screen login();

}  // namespace quendavor
