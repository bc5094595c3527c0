// quendavor-db: the accounts in a PostgreSQL database, as store = postgresql keeps them.
//   quendavor-db [--database CONNINFO] init [--clerk LOGIN]...  the schema, its roles, clerks
//   quendavor-db [--database CONNINFO] add-clerk LOGIN [--password]   a clerk by name
//   quendavor-db [--database CONNINFO] remove-clerk LOGIN
//   quendavor-db [--database CONNINFO] clerks                   the clerks
//   quendavor-db [--database CONNINFO] add-auditor | remove-auditor LOGIN, auditors
//   quendavor-db [--database CONNINFO] import FILE|- [--replace]  a record file moved in (-:
//                                                               from standard input)
//   quendavor-db [--database CONNINFO] export FILE              the accounts as a record file
//   quendavor-db [--database CONNINFO] check                    as quendavor-check checks a file
//   quendavor-db [--database CONNINFO] status                   which node takes writes
// The database is the config file's database setting unless --database names one.
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "console/settings.h"
#include "console/terminal.h"
#include "db_store/db_check.h"
#include "db_store/db_settings.h"
#include "db_store/replication.h"
#include "db_store/schema.h"
#include "db_store/transfer.h"
#include "operations/database_hints.h"
#include "programs/about.h"
#include "programs/progress_line.h"

namespace {

using namespace quendavor;

// Goes to standard output for --help, and to standard error with status 2 for a command line main
// does not recognize. The forms listed here and the tests on args in main have to be changed
// together.
constexpr const char* usage =
    "usage: quendavor-db [--database CONNINFO] init [--clerk LOGIN]...\n"
    "       quendavor-db [--database CONNINFO] add-clerk LOGIN [--password]\n"
    "       quendavor-db [--database CONNINFO] remove-clerk LOGIN\n"
    "       quendavor-db [--database CONNINFO] clerks\n"
    "       quendavor-db [--database CONNINFO] add-auditor LOGIN [--password]\n"
    "       quendavor-db [--database CONNINFO] remove-auditor LOGIN\n"
    "       quendavor-db [--database CONNINFO] auditors\n"
    "       quendavor-db [--database CONNINFO] import FILE|- [--replace]\n"
    "       quendavor-db [--database CONNINFO] export FILE\n"
    "       quendavor-db [--database CONNINFO] check\n"
    "       quendavor-db [--database CONNINFO] status\n"
    "       quendavor-db --help | --version\n"
    "The database is the config file's database setting unless --database names one.\n"
    "More in the manual page: man quendavor-db.\n";

// Hands status back unchanged, so that a caller can say why it fails and return in one statement;
// main passes 0 for warnings and ignores the result.
int say(const std::string& message, int status) {
  std::cerr << "quendavor-db: " << message << '\n';
  return status;
}

// The longest password a clerk's login may be given here.
constexpr std::size_t longest_password = 1024;

// A login's new password: typed twice without echo on a terminal, one line from a pipe. Empty,
// with why said, when none is given.
std::string new_password(const std::string& login, std::string& why) {
  // Null when the password does not come from a terminal: then there is no prompt, no echo to
  // switch and no second typing.
  password_echo* echo = terminal_password_echo();
  // Reads up to the newline or the end of input. The result is false when not one byte came before
  // either, so an empty line counts as no answer, just as a closed input does.
  auto read_line = [echo](const std::string& prompt, std::string& line) {
    if (echo != nullptr) {
      echo->off();
      std::cerr << prompt << std::flush;
    }
    line.clear();
    bool read = false;
    // Taken straight from the stream's buffer, a byte at a time as an int, so that EOF stays
    // distinct from every byte value.
    for (int c = std::cin.rdbuf()->sbumpc(); c != EOF && c != '\n';
         c = std::cin.rdbuf()->sbumpc()) {
      read = true;
      // One byte more than the limit is kept, and the rest of the line is read but dropped. A line
      // of 5000 bytes is held as 1025, which is enough for the length test below to refuse it, and
      // memory stays bounded.
      if (line.size() <= longest_password) line.push_back(static_cast<char>(c));
    }
    if (echo != nullptr) {
      echo->on();
      // The Enter that ended the line was not echoed, so the cursor is still behind the prompt.
      std::cerr << '\n';
    }
    // A line ending in \r\n leaves its \r here; kept, it would become part of the password. A line
    // of \r alone is empty after this, which is why the caller tests the text as well as the
    // result.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return read;
  };
  std::string password, again;
  if (!read_line("New database password of " + login + ": ", password) || password.empty()) {
    why = "no password was given";
    return {};
  }
  if (password.size() > longest_password) {
    why = "a password can be at most " + std::to_string(longest_password) + " bytes long";
    return {};
  }
  // Without a terminal the first half is false and no second line is read, so one line from a pipe
  // is enough. Input that ends at the second prompt is refused like a password that differs.
  if (echo != nullptr && (!read_line("Retype it: ", again) || again != password)) {
    why = "the passwords typed differ";
    return {};
  }
  return password;
}

// A login made a member of role, or no longer one.
int add_login(db_connection& db, const char* role, const char* what, const std::string& login,
              bool with_password) {
  // Stays empty without --password, and add_member gets it so. With a password, add_member is
  // handed this hash and not the password itself.
  std::string hash;
  if (with_password) {
    std::string why;
    std::string password = new_password(login, why);
    if (password.empty()) return say("nothing was changed: " + why, 1);
    store_error err = db.password_hash(login, password, hash);
    // Overwritten before err is looked at, so that the failing path clears it too. A plain memset
    // could be dropped by the compiler, because the string is not read again.
    explicit_bzero(password.data(), password.size());
    if (err) return say("nothing was changed: " + describe(err), 1);
  }
  bool created = false;
  if (store_error err = add_member(db, role, login, hash, created)) return say(describe(err), 1);
  // role is the database role that membership is given in, what the words for it with their
  // article: "a clerk" gives "LOGIN is a clerk". The part in brackets appears only when add_member
  // reports that it made the login.
  std::cout << "quendavor-db: " << login << " is " << what
            << (created ? (with_password ? " (a new login role, with the password given)"
                                         : " (a new login role, without a password)")
                        : "")
            << '\n';
  return 0;
}

int remove_login(db_connection& db, const char* role, const char* what, const std::string& login) {
  bool was = false;
  if (store_error err = remove_member(db, role, login, was)) return say(describe(err), 1);
  // A login that was not a member is no error: the message says so and the status is still 0, so
  // the command can be repeated.
  std::cout << "quendavor-db: " << login
            << (was ? std::string(" is no longer ") + what +
                          " (the login role itself is kept: DROP ROLE removes it)"
                    : std::string(" was not ") + what)
            << '\n';
  return 0;
}

int list_logins(db_connection& db, const char* role) {
  std::vector<std::string> logins;
  if (store_error err = members_of(db, role, logins)) return say(describe(err), 1);
  // One bare name a line, without the program's name in front, so that the output can be piped on;
  // with no members nothing is printed and the status is 0.
  for (const std::string& login : logins) std::cout << login << '\n';
  return 0;
}

int status(db_connection& db, const std::string& monitor) {
  node_status node;
  if (store_error err = read_node_status(db, monitor, node)) return say(describe(err), 1);
  for (const std::string& line : describe_status(node)) std::cout << line << '\n';
  // The status lets a script find the node that takes writes. A failed read gives 1 as well, but
  // then the reason is on standard error and nothing is on standard output.
  return node.takes_writes ? 0 : 1;
}

// What went wrong, and what to do about it where the server's reason tells.
std::string told(const store_error& err) {
  std::string hint = connection_hint(describe(err));
  return describe(err) + (hint.empty() ? "" : "; " + hint);
}

int init(db_connection& db, const std::vector<std::string>& clerks) {
  init_report report;
  if (store_error err = init_schema(db, clerks, report)) return say(told(err), 1);
  // An upgrade is looked for first, 0 meaning there was none; created is consulted only after
  // that, and the last branch is left for a schema already at hand.
  if (report.upgraded_from != 0) {
    std::cout << "quendavor-db: the schema quendavor is upgraded from version "
              << report.upgraded_from << " to " << schema_version
              << ", every account and entry kept: each account's line written in the line "
                 "format, the journal verified and a marker of the upgrade added, the store's "
                 "functions made; "
              << clerk_role << " now changes accounts only through them\n";
  } else if (report.created) {
    std::cout << "quendavor-db: the schema quendavor is made, at version " << schema_version
              << ", owned by " << owner_role << "; " << clerk_role
              << " may do what the screens need, through the store's functions\n";
  } else {
    std::cout << "quendavor-db: the schema quendavor is there already, at version "
              << schema_version << '\n';
  }
  for (const std::string& login : clerks) {
    bool added = false;
    // Every login asked for is reported as a clerk, but only those in clerks_added as new roles.
    // With --clerk till1 --clerk till2 and clerks_added holding till2 alone, only the second line
    // gets the remark in brackets.
    for (const std::string& a : report.clerks_added) added = added || a == login;
    std::cout << "quendavor-db: " << login << " is a clerk"
              << (added ? " (a new login role, without a password)" : "") << '\n';
  }
  return 0;
}

// An import of the file at path, or of standard input for "-" (which a terminal cannot give: a
// clerk's record file comes through a pipe or a redirection).
int import(db_connection& db, const std::string& path, bool replace) {
  transfer_counts counts;
  const bool from_input = path == "-";
  // Checked before anything is read: otherwise the command would sit waiting for a record file to
  // be typed.
  if (from_input && isatty(STDIN_FILENO)) {
    return say(
        "nothing was imported: standard input is a terminal; import - reads the record file "
        "from a pipe or a redirection (quendavor-db import - < record.dat)",
        1);
  }
  const std::string name = from_input ? std::string("standard input") : path;
  // Progress goes to standard error, and the result to standard output, so redirecting the result
  // does not catch it.
  progress_line progress(std::cerr, progress_line::on_terminal(STDERR_FILENO));
  store_error err =
      from_input ? import_records_from(db, STDIN_FILENO, name, replace, counts, progress.report())
                 : import_records(db, path, replace, counts, progress.report());
  // Cleared before err is tested, because the failure message goes to the same stream and would
  // otherwise run on from the progress text.
  progress.clear();
  if (err) return say("nothing was imported: " + told(err), 1);
  std::cout << "quendavor-db: imported " << name << ": " << counts.records << " records";
  // Damaged lines do not make the import fail: they are counted in the message and the status
  // stays 0.
  if (counts.damaged > 0) {
    std::cout << ", and " << counts.damaged
              << " damaged lines kept as they are, in their places (quendavor-db check lists "
                 "them)";
  }
  std::cout << '\n';
  return 0;
}

int export_to(db_connection& db, const std::string& path) {
  transfer_counts counts;
  progress_line progress(std::cerr, progress_line::on_terminal(STDERR_FILENO));
  store_error err = export_records(db, path, counts, progress.report());
  progress.clear();
  if (err) return say("nothing was exported: " + told(err), 1);
  std::cout << "quendavor-db: exported " << counts.records << " records";
  // As with an import, damaged lines are mentioned only when there are some and leave the status
  // at 0; the check command is the one that answers 1 for them.
  if (counts.damaged > 0) std::cout << " and " << counts.damaged << " damaged lines";
  std::cout << " to " << path << '\n';
  return 0;
}

// The statuses are those of quendavor-check: 0 when clean, 1 when something was reported, 2 when
// the accounts cannot be read. A failure is therefore 2 here, where the other commands give 1.
int check(db_connection& db) {
  const std::string name = db.database();
  check_counts counts;
  progress_line progress(std::cerr, progress_line::on_terminal(STDERR_FILENO));
  // Problems are printed as they are handed over, not gathered, so a check that fails midway may
  // already have printed some before it returns 2.
  store_error err = check_records(
      db,
      [&name, &progress](long line, const std::string& message) {
        progress.clear();  // a problem is said on a line of its own
        std::cout << name << ':' << line << ": " << message << '\n';
      },
      counts, progress.report());
  progress.clear();
  if (err) return say("cannot read the accounts: " + told(err), 2);
  if (counts.problems() == 0) {
    std::cout << name << ": " << counts.records << " records, clean\n";
    return 0;
  }
  std::cout << name << ": " << counts.records << " records; " << counts.damaged
            << " damaged lines, " << counts.duplicates << " account numbers used again, "
            << counts.long_words
            << " words over their limits (line numbers are those of an export)\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before any input or output. From here on C++ streams and C stdio buffer
  // separately, so their output must not be mixed: answered_about writes with fputs, but the
  // program ends right after it. Likewise import reads descriptor 0 directly and passwords come
  // through std::cin, and no command does both.
  std::ios::sync_with_stdio(false);
  add_database_store();
  // Looks at the whole command line, so --help counts only when it stands alone; after --database
  // CONNINFO it is taken for an unknown command and ends with the usage and status 2.
  if (answered_about(argc, argv, "quendavor-db", usage)) return 0;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string conninfo;
  bool given = false;
  // Recognized only in front of the command and with a value after it. Both are then erased, so
  // that args[0] is the command whether or not the option was given.
  if (args.size() >= 2 && args[0] == "--database") {
    conninfo = args[1];
    given = true;
    args.erase(args.begin(), args.begin() + 2);
  }
  std::vector<std::string> clerks;
  bool replace = false;
  bool with_password = false;
  bool known = false;
  const std::string command = args.empty() ? std::string() : args[0];
  if (command == "init") {
    known = true;
    for (std::size_t i = 1; i < args.size(); ++i) {
      // The inner ++i consumes the login, so init --clerk till1 --clerk till2 visits i = 1 and 3.
      // A --clerk with nothing after it, or any other word, clears known, and nothing in the loop
      // sets it again.
      if (args[i] == "--clerk" && i + 1 < args.size()) {
        clerks.push_back(args[++i]);
      } else {
        known = false;
      }
    }
  } else if ((args.size() == 2 || (args.size() == 3 && args[2] == "--replace")) &&
             command == "import") {
    known = true;
    // The condition above admits a third argument only if it is --replace, so the count alone
    // tells; --password is handled the same way below.
    replace = args.size() == 3;
  } else if (args.size() == 2 && command == "export") {
    known = true;
  } else if (args.size() == 1 && (command == "check" || command == "clerks" ||
                                  command == "auditors" || command == "status")) {
    known = true;
  } else if ((command == "add-clerk" || command == "add-auditor") &&
             (args.size() == 2 || (args.size() == 3 && args[2] == "--password"))) {
    known = true;
    with_password = args.size() == 3;
  } else if ((command == "remove-clerk" || command == "remove-auditor") && args.size() == 2) {
    known = true;
  }
  // Decided before the config file is read or a connection opened, so a mistyped command touches
  // neither.
  if (!known) {
    std::cerr << usage;
    return 2;
  }

  std::string monitor;
  if (given) {
    if (std::string why = connection_string_refusal(conninfo); !why.empty()) {
      // The refusal is expected to begin with "database ", the setting's name; those 9 characters
      // are cut because the option's name takes their place. substr throws std::out_of_range for a
      // text shorter than that, so the wording in connection_string_refusal and this line belong
      // together.
      return say("--database: " + why.substr(std::string("database ").size()), config_error_status);
    }
  } else {
    settings config;
    config_problem problem;
    std::vector<std::string> warnings;
    bool loaded = load_settings(config_path(), config, problem, warnings, false);
    // Printed before loaded is tested, so that warnings show even when loading then fails.
    for (const std::string& warning : warnings) say(warning, 0);
    if (!loaded) return say(describe(problem), config_error_status);
    conninfo = config.of_store("database");
    // Read only on this path: with --database the config file is not opened, and status gets an
    // empty monitor.
    monitor = config.of_store("database_monitor");
    if (conninfo.empty()) {
      return say("no database is named: set database = CONNINFO in " + config_path() +
                     ", or give --database CONNINFO",
                 config_error_status);
    }
  }

  // The tools wait for no lock without end: an import that cannot lock the accounts in time is
  // refused rather than hold up every clerk queued behind it.
  connection_options options;
  options.lock_wait = std::chrono::seconds(10);
  db_connection db(conninfo, options);
  if (store_error err = db.open()) return say(told(err), unavailable_status);
  // Runs before check_schema because it is what makes or upgrades the schema; a check first would
  // stop it on a database that has none yet.
  if (command == "init") return init(db, clerks);
  // Also placed before the schema check, so a node can be asked for its state whatever its schema.
  if (command == "status") return status(db, monitor);
  if (store_error err = check_schema(db)) return say(told(err), unavailable_status);
  // args[1] exists for each command that uses it below, since the parsing above accepted those
  // commands only with enough arguments.
  if (command == "add-clerk") return add_login(db, clerk_role, "a clerk", args[1], with_password);
  if (command == "add-auditor") {
    return add_login(db, auditor_role, "an auditor", args[1], with_password);
  }
  if (command == "remove-clerk") return remove_login(db, clerk_role, "a clerk", args[1]);
  if (command == "remove-auditor") return remove_login(db, auditor_role, "an auditor", args[1]);
  if (command == "clerks") return list_logins(db, clerk_role);
  if (command == "auditors") return list_logins(db, auditor_role);
  if (command == "import") return import(db, args[1], replace);
  if (command == "export") return export_to(db, args[1]);
  // The one recognized command left is check. A command added to the parsing needs its own line
  // above, or it would end up here.
  return check(db);
}
