/*
 * Switches the echo of standard input, reports what the output can show, and puts the terminal
 * back when a signal ends or stops the program. Handlers are passed no context, so they share
 * file-level state with the ordinary code: two termios copies, two flags and the cleanup pointer.
 * The copies must be filled before echo_is_off is set, since the handlers rely on them from then
 * on.
 */
#include "console/terminal.h"

#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace quendavor {
namespace {

termios saved_terminal{};
termios quiet_terminal{};
volatile std::sig_atomic_t echo_is_off = 0;
volatile std::sig_atomic_t colours_on = 0;
void (*cleanup_on_signal)() = nullptr;

class echo_of_standard_input : public password_echo {
 public:
  void off() override {
    if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return;
    quiet_terminal = saved_terminal;
    quiet_terminal.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet_terminal.c_lflag |= ECHONL;
    // Set before the change, so a signal arriving between the two lines still restores echo; on
    // clears it only after restoring, for the same reason.
    echo_is_off = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet_terminal);
  }
  void on() override {
    if (!echo_is_off) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    echo_is_off = 0;
  }
};

echo_of_standard_input standard_input_echo;

void on_signal(int signal_number) {
  if (echo_is_off) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  if (colours_on) {
    const char reset[] = "\x1b[0m";
    ssize_t ignored = write(STDOUT_FILENO, reset, sizeof reset - 1);
    (void)ignored;
  }
  if (cleanup_on_signal != nullptr) cleanup_on_signal();
  // The signal is blocked while its own handler runs, so the raise stays pending and ends the
  // program by the default action once the handler returns.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void on_stop(int) {
  int saved_errno = errno;
  bool was_off = echo_is_off;
  if (was_off) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  // SIGTSTP is blocked inside its own handler; without this the raise would stay pending, and the
  // steps meant for after the stop would run before it.
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  std::raise(SIGTSTP);  // stops here until continued
  struct sigaction action {};
  action.sa_handler = on_stop;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
  if (was_off) tcsetattr(STDIN_FILENO, TCSANOW, &quiet_terminal);
  errno = saved_errno;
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
  text_display text = text_display_of(STDOUT_FILENO);
  mode.utf8 = text.utf8;
  mode.safe_text = text.terminal;
  return mode;
}

text_display text_display_of(int fd) {
  // nl_langinfo answers for the current locale, which is "C" until setlocale takes one from the
  // environment, so this comes first.
  std::setlocale(LC_CTYPE, "");
  return {.terminal = isatty(fd) == 1, .utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0};
}

password_echo* terminal_password_echo() {
  return isatty(STDIN_FILENO) ? &standard_input_echo : nullptr;
}

void terminal_colours_set(bool set) {
  colours_on = set;
}

void restore_terminal_on_signals(void (*cleanup)()) {
  cleanup_on_signal = cleanup;
  struct sigaction action {};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESTART;  // a read the stop interrupted goes on when continued
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    sigaction(signal_number, &action, nullptr);
  }
  action.sa_handler = on_stop;
  sigaction(SIGTSTP, &action, nullptr);
}

}  // namespace quendavor
