// quendavor-journal: reads the journal of the record.dat in the working directory, or, with
// store = postgresql in the config, the journal table of the database.
//   quendavor-journal history ACCOUNT [--json]   an account's changes, as a table or as JSON lines
//   quendavor-journal verify                     the chain, the seq order, and the accounts
//   quendavor-journal undo SEQ                   reverses one change (asks the login password)
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/password_hash.h"
#include "console/settings.h"
#include "console/shown_text.h"
#include "console/terminal.h"
#include "db_store/db_journal_check.h"
#include "db_store/schema.h"
#include "file_store/journal_check.h"
#include "file_store/record_files.h"
#include "journal/journal.h"
#include "programs/journal_history.h"
#include "records/number_grammar.h"

namespace {

using namespace quendavor;

constexpr const char* usage =
    "usage: quendavor-journal history ACCOUNT [--json]\n"
    "       quendavor-journal verify\n"
    "       quendavor-journal undo SEQ\n"
    "Reads journal.jsonl beside record.dat in the working directory, or the database's\n"
    "journal with store = postgresql in the config file.\n";

// Messages may quote what the journal or the config file holds, which may be any byte.
int say(const std::string& message, int status) {
  std::cerr << "quendavor-journal: " << shown_text(message, text_display_of(STDERR_FILENO)) << '\n';
  return status;
}

// What the store tells while the journal's commands work.
class messages : public store_listener {
 public:
  void damaged_line(long, bool) override {}
  void waiting_for_another_copy() override {
    say("another copy of the program is using record.dat in this folder; waiting for it", 0);
  }
  void outside_change() override {
    say("record.dat was changed outside the program since the journal's last entry; the "
        "journal marks it",
        0);
  }
  void folder_not_synced(const store_error& err) override {
    say("the undo was saved, but " + describe(err), 0);
  }
};

// A whole decimal number, within an int (an account) or a long (a seq).
template <typename Number>
bool whole_number(const char* text, Number& value) {
  std::string_view t = text;
  text_source in(t.data(), t.data() + t.size(), true);
  int read = 0;
  if (scan_integer(in, read) != scan_result::number || in.position() != in.end()) return false;
  value = read;
  return true;
}

// Where the journal is, as the config file says: the database's when it names one (null for
// journal.jsonl). False with the problem said.
bool journal_place(std::unique_ptr<db_connection>& database) {
  settings config;
  config_problem problem;
  std::vector<std::string> warnings;
  bool loaded = load_settings(config_path(), config, problem, warnings, false);
  for (const std::string& warning : warnings) say(warning, 0);
  if (!loaded) {
    say(describe(problem), 0);
    return false;
  }
  if (config.store == store_kind::postgresql) {
    database = std::make_unique<db_connection>(config.database);
  }
  return true;
}

// Connects to the database and checks its schema; false with the reason said.
bool reached(db_connection& db) {
  store_error err = db.open();
  if (!err) err = check_schema(db);
  if (err) say("cannot read the database's journal: " + describe(err), 0);
  return !err;
}

int verify_database(db_connection& db) {
  if (!reached(db)) return 2;
  db_journal_report report = verify_db_journal(db);
  switch (report.result) {
    case db_journal_report::verdict::unreadable:
      return say(report.problem, 2);
    case db_journal_report::verdict::problem:  // it may quote the journal
      std::cout << "quendavor.journal, seq " << report.seq << ": "
                << shown_text(report.problem, text_display_of(STDOUT_FILENO)) << '\n';
      return 1;
    case db_journal_report::verdict::clean:
      break;
  }
  std::cout << "quendavor.journal: " << report.entries << " entries, clean\n";
  return 0;
}

int verify() {
  std::unique_ptr<db_connection> database;
  if (!journal_place(database)) return config_error_status;
  if (database) return verify_database(*database);
  messages told;
  journal_report report = verify_journal(&told);
  text_display shown = text_display_of(STDOUT_FILENO);  // a problem may quote the journal
  for (const std::string& note : report.notes) {
    std::cout << "journal.jsonl: " << shown_text(note, shown) << '\n';
  }
  switch (report.result) {
    case journal_report::verdict::unreadable:
      return say(report.problem, 2);
    case journal_report::verdict::problem:
      if (report.line > 0) {
        std::cout << "journal.jsonl:" << report.line << ": " << shown_text(report.problem, shown)
                  << '\n';
      } else {
        std::cout << "journal.jsonl: " << shown_text(report.problem, shown) << '\n';
      }
      return 1;
    case journal_report::verdict::clean:
      break;
  }
  std::cout << "journal.jsonl: " << report.entries << " entries, clean\n";
  return 0;
}

// Asks for the login password, as the program does; true when it is the right one.
bool password_checked() {
  settings config;
  config_problem problem;
  std::vector<std::string> warnings;
  if (!load_settings(config_path(), config, problem, warnings)) {
    say(describe(problem), 0);
    return false;
  }
  for (const std::string& warning : warnings) say(warning, 0);
  console prompts(std::cin, std::cerr, std::cerr);  // standard output is for results
  prompts.echo = terminal_password_echo();
  use_console(prompts);
  std::string password;
  bool typed = ask_password("Enter the password to login:", password, password_limit);
  if (prompts.echo != nullptr) std::cerr << '\n';
  bool match = typed && password_matches_hash(password, config.login_password_hash);
  explicit_bzero(password.data(), password.size());
  return match;
}

int history(int account, bool json) {
  std::unique_ptr<db_connection> database;
  if (!journal_place(database)) return config_error_status;
  text_display shown = text_display_of(STDOUT_FILENO);
  if (!database) {
    return show_history(account, json, file_journal_entries(), std::cout, std::cerr, shown);
  }
  if (!reached(*database)) return 2;
  journal_entries entries = [&](const std::function<void(const std::string&)>& entry) {
    return read_account_entries(*database, account, entry);
  };
  return show_history(account, json, entries, std::cout, std::cerr, shown);
}

int undo(long seq) {
  restore_terminal_on_signals(remove_unfinished_temporary_file);
  std::unique_ptr<db_connection> database;
  if (!journal_place(database)) return config_error_status;
  if (!password_checked()) return say("that is not the login password; nothing was changed", 1);
  use_journal(true);  // an undo is journaled, whatever the setting, for it reads the journal
  messages told;
  long undo_seq = 0;
  store_error err;
  if (database) {
    if (!reached(*database)) return 2;
    err = undo_db_change(*database, seq, undo_seq);
  } else {
    err = undo_change(seq, &told, undo_seq);
  }
  if (err) {
    return say("change " + std::to_string(seq) + " was not undone: " + reason_of(err), 1);
  }
  std::cout << "quendavor-journal: change " << seq << " is undone, as change " << undo_seq << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << usage;
    return 0;
  }
  if (args.size() == 1 && args[0] == "verify") return verify();
  if ((args.size() == 2 || (args.size() == 3 && args[2] == "--json")) && args[0] == "history") {
    int account = 0;
    if (!whole_number(argv[2], account)) return say("not an account number: " + args[1], 2);
    return history(account, args.size() == 3);
  }
  if (args.size() == 2 && args[0] == "undo") {
    long seq = 0;
    if (!whole_number(argv[2], seq) || seq <= 0)
      return say("not a seq of the journal: " + args[1], 2);
    return undo(seq);
  }
  std::cerr << usage;
  return 2;
}
