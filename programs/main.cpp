// quendavor: the bank's customer accounts, kept in record.dat in the working directory, or in
// a PostgreSQL database when the config says store = postgresql.
#include <unistd.h>

#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/login.h"
#include "console/settings.h"
#include "console/shown_text.h"
#include "console/terminal.h"
#include "db_store/db_settings.h"
#include "db_store/db_store.h"
#include "file_store/file_store.h"
#include "file_store/journal_file.h"
#include "file_store/record_files.h"
#include "journal/journal.h"
#include "operations/database_hints.h"
#include "operations/store_messages.h"
#include "programs/about.h"
#include "programs/session.h"

namespace {

constexpr const char* usage =
    "usage: quendavor [--help | --version]\n"
    "Keeps the customer accounts of a bank: asks for the login password, then shows the main\n"
    "menu. The accounts are record.dat in the working directory, or a PostgreSQL database with\n"
    "store = postgresql in the config file; quendavor-passwd sets the password. It takes no\n"
    "other arguments. More in the manual page: man quendavor (in a checkout: man\n"
    "./man/quendavor.1).\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace quendavor;
  std::ios::sync_with_stdio(false);
  // Asking for usage or the version is answered before the config is read; any other
  // argument changes nothing.
  for (int i = 1; i < argc; ++i) {
    if (asks_for_help(argv[i])) {
      std::cout << usage;
      return 0;
    }
    if (asks_for_version(argv[i])) {
      std::cout << version_line("quendavor");
      return 0;
    }
  }

  add_database_store();
  settings config;
  config_problem problem;
  std::vector<std::string> warnings;
  bool loaded = load_settings(config_path(), config, problem, warnings);
  // A key or value of the config file, quoted in a message, may hold any byte.
  text_display messages = text_display_of(STDERR_FILENO);
  for (const std::string& warning : warnings) {
    std::cerr << "quendavor: " << shown_text(warning, messages) << '\n';
  }
  if (!loaded) {
    std::cerr << "quendavor: " << shown_text(describe(problem), messages) << '\n';
    return config_error_status;
  }

  // The console comes first: the store may warn through it while it connects (a server that
  // restarts then is waited for).
  console terminal(std::cin, std::cout, std::cerr);
  terminal.mode = detect_terminal();
  terminal.delay_ns_per_count = config.delay_ns_per_count;
  terminal.echo = terminal_password_echo();
  use_console(terminal);

  // The database is reached before anything is shown: a server that cannot be reached is said
  // before the login.
  std::unique_ptr<account_store> accounts;
  if (config.store == "postgresql") {
    const std::string conninfo = config.of_store("database");
    for (const char* key : {"database", "database_monitor"}) {
      if (config.of_store(key).empty()) continue;
      std::string why =
          clear_text_refusal(config.of_store(key), config.of_store("database_tls"), key);
      if (why.empty()) continue;
      std::cerr << "quendavor: " << shown_text(config_path() + ": " + why, messages) << '\n';
      return config_error_status;
    }
    auto database = std::make_unique<db_store>(conninfo, &store_messages(),
                                               database_options(config.store_settings));
    if (store_error err = database->connect()) {
      std::string message = "cannot use the accounts in the database: " + describe(err);
      if (std::string hint = connection_hint(describe(err)); !hint.empty()) message += "; " + hint;
      std::cerr << "quendavor: " << shown_text(message, messages) << '\n';
      return unavailable_status;
    }
    if (config.of_store("database_standby") == "required") {
      if (std::string why = database->standby_missing(); !why.empty()) {
        std::cerr << "quendavor: " << shown_text("warning: " + why, messages) << '\n';
      }
    }
    accounts = std::move(database);
  } else {
    accounts = std::make_unique<file_store>(store_messages());
    // A journal lost since its last change is said before the next change appends to it.
    if (config.journal) {
      std::string lost = journal_shorter_than_head();
      if (!lost.empty()) std::cerr << "quendavor: " << shown_text(lost, messages) << '\n';
    }
  }

  restore_terminal_on_signals(remove_unfinished_temporary_file);
  login_password_hash = config.login_password_hash;
  use_journal(config.journal);
  use_store(*accounts);

  try {
    run_session(screen::login);
  } catch (const std::bad_alloc&) {
    // Unwound to here, every unfinished change is abandoned: record.dat as it was, no new.dat.
    reset_colours();
    std::cerr << "\nquendavor: out of memory; the change in hand was not saved\n";
    return 70;  // EX_SOFTWARE
  }
  return 0;
}
