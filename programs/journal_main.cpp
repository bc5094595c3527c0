// quendavor-journal: reads the journal of the record.dat in the working directory, or, with
// store = postgresql in the config, the journal table of the database.
//   quendavor-journal history ACCOUNT [--json]   an account's changes, as a table or as JSON lines
//   quendavor-journal verify [--head SEQ:DIGEST] the chain, the seq order, and the accounts
//   quendavor-journal head                       the last entry's SEQ:DIGEST, for an auditor
//   quendavor-journal undo SEQ                   reverses one change (asks the login password)
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/login.h"
#include "console/login_log.h"
#include "console/password_hash.h"
#include "console/settings.h"
#include "console/shown_text.h"
#include "console/terminal.h"
#include "db_store/db_journal.h"
#include "db_store/db_journal_check.h"
#include "db_store/db_settings.h"
#include "db_store/db_undo.h"
#include "db_store/schema.h"
#include "file_store/journal_check.h"
#include "file_store/journal_file.h"
#include "file_store/record_files.h"
#include "journal/journal.h"
#include "journal/journal_anchor.h"
#include "operations/database_hints.h"
#include "programs/about.h"
#include "programs/journal_history.h"
#include "records/number_grammar.h"

namespace {

using namespace quendavor;

constexpr const char* usage =
    "usage: quendavor-journal history ACCOUNT [--json]\n"
    "       quendavor-journal verify [--head SEQ:DIGEST]\n"
    "       quendavor-journal head\n"
    "       quendavor-journal undo SEQ\n"
    "       quendavor-journal --help | --version\n"
    "Reads journal.jsonl beside record.dat in the working directory, or the database's\n"
    "journal with store = postgresql in the config file. More in the manual page:\n"
    "man quendavor-journal.\n";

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

// A whole decimal number, within an int (an account).
bool whole_number(const char* text, int& value) {
  std::string_view t = text;
  text_source in(t.data(), t.data() + t.size(), true);
  return scan_integer(in, value) == scan_result::number && in.position() == in.end();
}

// A seq as undo takes it: a positive decimal integer, digits only.
bool seq_of(const std::string& text, long& seq) {
  if (text.empty() || text.size() > 18) return false;
  seq = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    seq = seq * 10 + (c - '0');
  }
  return seq > 0;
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
  if (config.store == "postgresql") {
    database = std::make_unique<db_connection>(config.of_store("database"),
                                               database_options(config.store_settings));
  }
  return true;
}

// Connects to the database and checks its schema; false with the reason said.
bool reached(db_connection& db) {
  store_error err = db.open();
  if (!err) err = check_schema(db);
  if (err) {
    std::string hint = connection_hint(describe(err));
    say("cannot read the database's journal: " + describe(err) + (hint.empty() ? "" : "; " + hint),
        0);
  }
  return !err;
}

// Where a report's places are: lines of journal.jsonl, or seqs of the database's table.
struct journal_places {
  bool database;
  std::string name() const { return std::string(database ? journal_table : journal_file); }
  std::string of(long place) const {
    if (place <= 0) return name();
    return database ? name() + ", seq " + std::to_string(place)
                    : name() + ":" + std::to_string(place);
  }
};

// The database's journal verified, every entry sealed first (where the role may: a standby
// takes no seal, and what is sealed is verified all the same), and held to head when one is
// given.
journal_report verified_database(db_connection& db, const journal_anchor* head) {
  long sealed_seq = 0;
  std::string sealed;
  (void)db_journal_head(db, sealed_seq, sealed);
  journal_report report = verify_db_journal(db);
  if (report.result != journal_report::verdict::clean || head == nullptr) return report;
  if (store_error err = db_journal_holds_head(db, head->seq, head->digest)) {
    report.result = journal_report::verdict::problem;
    report.line = head->seq;
    report.problem = reason_of(err);
  }
  return report;
}

int verify(const journal_anchor* head) {
  std::unique_ptr<db_connection> database;
  if (!journal_place(database)) return config_error_status;
  if (database && !reached(*database)) return 2;
  messages told;
  journal_report report =
      database ? verified_database(*database, head) : verify_journal(&told, head);
  const journal_places places{database != nullptr};
  text_display shown = text_display_of(STDOUT_FILENO);  // a problem may quote the journal
  for (const std::string& note : report.notes) {
    std::cout << places.name() << ": " << shown_text(note, shown) << '\n';
  }
  switch (report.result) {
    case journal_report::verdict::unreadable:
      return say(report.problem, 2);
    case journal_report::verdict::problem:
      std::cout << places.of(report.line) << ": " << shown_text(report.problem, shown) << '\n';
      return 1;
    case journal_report::verdict::clean:
      break;
  }
  std::cout << places.name() << ": " << report.entries << " entries, clean\n";
  return 0;
}

// Prints the head a store read, SEQ:DIGEST on a line of its own; or says why there is none.
int show_head(const journal_report& report, const journal_anchor& head,
              const journal_places& places) {
  switch (report.result) {
    case journal_report::verdict::unreadable:
      return say(report.problem, 2);
    case journal_report::verdict::problem:
      return say("no head: " + places.of(report.line) + ": " + report.problem, 1);
    case journal_report::verdict::clean:
      break;
  }
  std::cout << anchor_text(head) << '\n';
  return 0;
}

int head() {
  std::unique_ptr<db_connection> database;
  if (!journal_place(database)) return config_error_status;
  if (database) {
    if (!reached(*database)) return 2;
    // Every entry sealed, then the journal verified with its seal: the head is the seal's last.
    journal_anchor taken;
    if (store_error err = db_journal_head(*database, taken.seq, taken.digest)) {
      return say("no head: the journal could not be sealed: " + describe(err), 2);
    }
    journal_report report = verify_db_journal(*database);
    if (taken.seq == 0 && report.result == journal_report::verdict::clean) {
      return say("no head: the journal holds no entry yet", 1);
    }
    return show_head(report, taken, journal_places{true});
  }
  messages told;
  journal_anchor taken;
  journal_report report = head_of_journal(&told, taken);
  return show_head(report, taken, journal_places{false});
}

enum class login { right, wrong, no_answer, config };

// Asks for the login password, as the program does (the config file's warnings were said
// when the journal was found).
login password_checked() {
  settings config;
  config_problem problem;
  std::vector<std::string> warnings;
  if (!load_settings(config_path(), config, problem, warnings)) {
    say(describe(problem), 0);
    return login::config;
  }
  console prompts(std::cin, std::cerr, std::cerr);  // standard output is for results
  prompts.echo = terminal_password_echo();
  use_console(prompts);
  std::string password;
  bool typed = ask_password("Enter the password to login:", password, password_limit);
  if (prompts.echo != nullptr) std::cerr << '\n';
  login_log = system_login_log("quendavor-journal");  // right or wrong, the system's log is told
  bool match = typed && login_password_right(password, config.login_password_hash);
  explicit_bzero(password.data(), password.size());
  return !typed ? login::no_answer : match ? login::right : login::wrong;
}

int history(int account, bool json) {
  std::unique_ptr<db_connection> database;
  if (!journal_place(database)) return config_error_status;
  text_display shown = text_display_of(STDOUT_FILENO);
  if (!database) {
    return show_history(account, json, *file_history_journal(account), std::cout, std::cerr, shown);
  }
  if (!reached(*database)) return 2;
  std::unique_ptr<history_journal> journal =
      database_history_journal(*database, account, std::cerr);
  if (!journal) return 2;
  return show_history(account, json, *journal, std::cout, std::cerr, shown);
}

int undo(long seq) {
  restore_terminal_on_signals(remove_unfinished_temporary_file);
  const std::string not_undone = "change " + std::to_string(seq) + " was not undone: ";
  const std::string mend_first = "the configuration must be mended first; nothing was changed";
  std::unique_ptr<db_connection> database;
  if (!journal_place(database)) return say(mend_first, config_error_status);
  if (database && !reached(*database)) return 2;
  store_error can = database ? db_undo_can_be_tried(*database, seq) : undo_can_be_tried(seq);
  if (can) return say(not_undone + reason_of(can), 1);
  switch (password_checked()) {
    case login::right:
      break;
    case login::wrong:
      return say("that is not the login password; nothing was changed", 1);
    case login::no_answer:
      return say("no password was typed (the input ended); nothing was changed", 1);
    case login::config:
      return say(mend_first, config_error_status);
  }
  use_journal(true);  // an undo is journaled, whatever the setting, for it reads the journal
  messages told;
  long undo_seq = 0, put_at_end = 0;
  store_error err = database ? undo_db_change(*database, seq, undo_seq, put_at_end)
                             : undo_change(seq, &told, undo_seq, put_at_end);
  if (err) return say(not_undone + reason_of(err), 1);
  if (put_at_end > 0) {
    std::string lines = std::to_string(put_at_end) + (put_at_end == 1 ? " line" : " lines");
    say(lines +
            (database ? " went back after every other account of the database"
                      : " went back at the end of record.dat") +
            ": the place they had is gone",
        0);
  }
  std::cout << "quendavor-journal: change " << seq << " is undone, as change " << undo_seq << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  add_database_store();
  if (answered_about(argc, argv, "quendavor-journal", usage)) return 0;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "verify") return verify(nullptr);
  if (args.size() == 3 && args[0] == "verify" && args[1] == "--head") {
    journal_anchor given;
    if (!parse_anchor(args[2], given)) return say("not a head, SEQ:DIGEST: " + args[2], 2);
    return verify(&given);
  }
  if (args.size() == 1 && args[0] == "head") return head();
  if ((args.size() == 2 || (args.size() == 3 && args[2] == "--json")) && args[0] == "history") {
    int account = 0;
    if (!whole_number(argv[2], account)) return say("not an account number: " + args[1], 2);
    return history(account, args.size() == 3);
  }
  if (args.size() == 2 && args[0] == "undo") {
    long seq = 0;
    if (!seq_of(args[1], seq)) return say("not a seq of the journal: " + args[1], 2);
    return undo(seq);
  }
  std::cerr << usage;
  return 2;
}
