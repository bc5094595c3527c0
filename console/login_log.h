// What the login tells the system's log: each password checked, right or wrong, with the user
// who runs the program and the terminal it is typed at, never the password nor its length. The
// program tells syslog(3); a test puts its own log in its place to see what would be told.
#pragma once

#include <functional>
#include <string>

namespace quendavor {

// One password checked.
struct login_attempt {
  bool right = false;
  int wrong_in_a_row = 0;  // for a wrong one, the wrong ones in a row, this one counted
  std::string user;        // the effective user's login name, or its number without one
  std::string terminal;    // the terminal's name without "/dev/", or "unknown"
};

// The attempt of the user running this process, typed at the terminal of descriptor fd.
login_attempt attempt_at(int fd, bool right, int wrong_in_a_row);

// An attempt as syslog(3) is given it: a priority (LOG_NOTICE for a wrong password, LOG_INFO
// for a right one) and the text.
struct login_log_line {
  int priority = 0;
  std::string text;
};
login_log_line log_line_of(const login_attempt& attempt);

// A log that tells syslog(3), under the name program and the LOG_AUTHPRIV facility, with the
// process id. program must outlive the process (a literal). Where there is no syslog socket,
// syslog(3) drops the line without a word.
std::function<void(const login_attempt&)> system_login_log(const char* program);

// Where every attempt is told: the system's log under "quendavor", unless replaced.
extern std::function<void(const login_attempt&)> login_log;

}  // namespace quendavor
