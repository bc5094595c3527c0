#include "console/terminal.h"

#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "records/record_files.h"

namespace quendavor {
namespace {

termios saved_terminal{};
volatile std::sig_atomic_t echo_is_off = 0;
volatile std::sig_atomic_t colours_on = 0;

void echo_off() {
  if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return;
  termios quiet = saved_terminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  echo_is_off = 1;
  tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
}

void echo_on() {
  if (!echo_is_off) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  echo_is_off = 0;
}

void on_signal(int signal_number) {
  if (echo_is_off) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  if (colours_on) {
    const char reset[] = "\x1b[0m";
    ssize_t ignored = write(STDOUT_FILENO, reset, sizeof reset - 1);
    (void)ignored;
  }
  remove_unfinished_temporary_file();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

terminal_mode detect_terminal() {
  terminal_mode mode;
  const char* term = std::getenv("TERM");
  bool smart =
      isatty(STDOUT_FILENO) && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
  const char* no_color = std::getenv("NO_COLOR");
  mode.escapes = smart;
  mode.colours = smart && (no_color == nullptr || *no_color == '\0');
  colours_on = mode.colours;
  std::setlocale(LC_CTYPE, "");
  mode.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  return mode;
}

void control_password_echo() {
  if (!isatty(STDIN_FILENO)) return;
  console.echo_off = echo_off;
  console.echo_on = echo_on;
}

void restore_terminal_on_signals() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace quendavor
