/*
 * Asks for the password, checks it against the stored hash and turns the outcome into the next
 * screen. Each check goes through login_password_right, which updates the run of wrong passwords
 * and then tells the log. login reads that run afterwards to decide how long a retry is held back,
 * so the check must come before the wait is worked out.
 */
#include "console/login.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "console/console.h"
#include "console/login_log.h"
#include "console/password_hash.h"

namespace quendavor {
namespace {

constexpr int wrong_before_waiting = 3;
constexpr std::chrono::seconds longest_wait{30};

void sleep_for(std::chrono::seconds wait) {
  timespec left{.tv_sec = static_cast<time_t>(wait.count()), .tv_nsec = 0};
  // nanosleep writes the time still to go back into left, so a signal resumes the wait instead of
  // restarting it.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

std::string login_password_hash;
int wrong_passwords_in_a_row = 0;
std::function<void(std::chrono::seconds)> login_wait = sleep_for;

std::chrono::seconds login_wait_after(int wrong) {
  if (wrong < wrong_before_waiting) return std::chrono::seconds{0};
  std::chrono::seconds wait{1};
  // Doubling stops once the cap is reached, so a huge count cannot overflow the wait. With wrong =
  // 8 the wait goes 1, 2, 4, 8, 16, 32, and the return cuts it to 30.
  for (int more = wrong - wrong_before_waiting; more > 0 && wait < longest_wait; --more) {
    wait *= 2;
  }
  return wait < longest_wait ? wait : longest_wait;
}

bool login_password_right(std::string_view typed, const std::string& hash) {
  bool right = password_matches_hash(typed, hash);
  if (right) {
    wrong_passwords_in_a_row = 0;
  } else if (wrong_passwords_in_a_row < INT_MAX) {
    ++wrong_passwords_in_a_row;
  }
  // Logged after the count changes, so a wrong attempt includes itself.
  login_log(attempt_at(STDIN_FILENO, right, wrong_passwords_in_a_row));
  return right;
}

screen login() {
  std::string password;
  if (!ask_password("\n\n\t\tEnter the password to login:", password, password_limit)) {
    return screen::exit;
  }
  bool match = login_password_right(password, login_password_hash);
  // Wiped on both outcomes, before any pause; explicit_bzero is not optimised away as a plain
  // memset could be.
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
      // The screen that said the password was wrong (flushed for this answer) stays up while
      // the login waits.
      std::chrono::seconds wait = login_wait_after(wrong_passwords_in_a_row);
      if (wait.count() > 0) login_wait(wait);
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
