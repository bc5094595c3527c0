/*
 * Turns each checked password into one line of the system's log. attempt_at gathers who and where,
 * log_line_of words it without touching syslog, and the function made by system_login_log sends
 * it.
 */
#include "console/login_log.h"

#include <pwd.h>
#include <syslog.h>
#include <unistd.h>

#include <string_view>

namespace quendavor {

std::function<void(const login_attempt&)> login_log = system_login_log("quendavor");

login_attempt attempt_at(int fd, bool right, int wrong_in_a_row) {
  login_attempt attempt;
  attempt.right = right;
  attempt.wrong_in_a_row = right ? 0 : wrong_in_a_row;
  uid_t uid = geteuid();
  // getpwuid returns null for a user id without an account entry, and the number then stands in.
  // Its result is static storage, so the name is copied at once.
  const passwd* user = getpwuid(uid);
  attempt.user = user != nullptr ? user->pw_name : std::to_string(uid);
  char name[256];
  if (ttyname_r(fd, name, sizeof name) == 0) {
    std::string_view terminal = name;
    // Only the leading directory goes: "/dev/pts/3" becomes "pts/3".
    if (terminal.starts_with("/dev/")) terminal.remove_prefix(5);
    attempt.terminal = terminal;
  } else {
    attempt.terminal = "unknown";
  }
  return attempt;
}

login_log_line log_line_of(const login_attempt& attempt) {
  std::string who = "user=" + attempt.user + " tty=" + attempt.terminal;
  if (attempt.right) return {LOG_INFO, "login: " + who};
  return {LOG_NOTICE,
          "wrong password (" + std::to_string(attempt.wrong_in_a_row) + " in a row): " + who};
}

std::function<void(const login_attempt&)> system_login_log(const char* program) {
  return [program](const login_attempt& attempt) {
    login_log_line line = log_line_of(attempt);
    openlog(program, LOG_PID, LOG_AUTHPRIV);
    syslog(line.priority, "%s", line.text.c_str());  // the text is never a format
    closelog();
  };
}

}  // namespace quendavor
