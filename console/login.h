// Start-up and login: the single password that guards the system.
#pragma once

#include <chrono>
#include <functional>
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

// How long the login waits before asking again when wrong passwords have been typed in a
// row: nothing after 1 or 2, 1 s after 3, twice as long for each one more, up to 30 s.
std::chrono::seconds login_wait_after(int wrong);

// Waits before the password is asked again; the default sleeps (never spinning), resuming
// after a signal. A test puts its own here to see the waits without spending them.
extern std::function<void(std::chrono::seconds)> login_wait;

// True when typed is the login password of hash. Tells login_log of the attempt, typed at
// standard input's terminal (never the password); a wrong one adds to wrong_passwords_in_a_row,
// a right one sets it to 0.
bool login_password_right(std::string_view typed, const std::string& hash);

// The login screen: the password, "Password Match!" and the LOADING dots, or the try-again
// prompt. Returns the main menu, the login again, or the exit. After 3 or more wrong passwords
// in a row, "try again" waits login_wait_after of them before the password is asked.
screen login();

}  // namespace quendavor
