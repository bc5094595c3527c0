// quendavor: the bank's customer accounts, kept in record.dat in the working directory.
#include <iostream>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/login.h"
#include "console/settings.h"
#include "console/terminal.h"

int main() {
  using namespace quendavor;
  // Lets the C++ streams buffer apart from C stdio; it has to precede their first use.
  std::ios::sync_with_stdio(false);

  settings config;
  std::string error;
  std::vector<std::string> warnings;
  bool loaded = load_settings(config_path(), config, error, warnings);
  // Printed before loaded is tested, so warnings appear even when loading fails.
  for (const std::string& warning : warnings) std::cerr << "quendavor: " << warning << '\n';
  if (!loaded) {
    std::cerr << "quendavor: " << error << '\n';
    return config_error_status;
  }

  use_console(std::cin, std::cout, std::cerr);
  console.mode = detect_terminal();
  console.delay_ns_per_count = config.delay_ns_per_count;
  control_password_echo();
  restore_terminal_on_signals();
  // Must precede run_session, whose first screen checks the password against this hash.
  login_password_hash = config.login_password_hash;

  run_session(screen::login);
  return 0;
}
