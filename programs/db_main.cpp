// quendavor-db: the accounts in a PostgreSQL database, as store = postgresql keeps them.
//   quendavor-db [--database CONNINFO] init [--clerk LOGIN]...  the schema, its roles, clerks
//   quendavor-db [--database CONNINFO] import FILE [--replace]  a record file moved in
//   quendavor-db [--database CONNINFO] export FILE              the accounts as a record file
//   quendavor-db [--database CONNINFO] check                    as quendavor-check checks a file
// The database is the config file's database setting unless --database names one.
#include <iostream>
#include <string>
#include <vector>

#include "console/settings.h"
#include "db_store/db_check.h"
#include "db_store/schema.h"
#include "db_store/transfer.h"
#include "operations/database_hints.h"
#include "programs/about.h"

namespace {

using namespace quendavor;

constexpr const char* usage =
    "usage: quendavor-db [--database CONNINFO] init [--clerk LOGIN]...\n"
    "       quendavor-db [--database CONNINFO] import FILE [--replace]\n"
    "       quendavor-db [--database CONNINFO] export FILE\n"
    "       quendavor-db [--database CONNINFO] check\n"
    "       quendavor-db --help | --version\n"
    "The database is the config file's database setting unless --database names one.\n"
    "More in the manual page: man quendavor-db.\n";

int say(const std::string& message, int status) {
  std::cerr << "quendavor-db: " << message << '\n';
  return status;
}

// What went wrong, and what to do about it where the server's reason tells.
std::string told(const store_error& err) {
  std::string hint = connection_hint(describe(err));
  return describe(err) + (hint.empty() ? "" : "; " + hint);
}

int init(db_connection& db, const std::vector<std::string>& clerks) {
  init_report report;
  if (store_error err = init_schema(db, clerks, report)) return say(told(err), 1);
  if (report.created) {
    std::cout << "quendavor-db: the schema quendavor is made, at version " << schema_version
              << ", owned by " << owner_role << "; " << clerk_role
              << " may do what the screens need\n";
  } else {
    std::cout << "quendavor-db: the schema quendavor is there already, at version "
              << schema_version << '\n';
  }
  for (const std::string& login : clerks) {
    bool added = false;
    for (const std::string& a : report.clerks_added) added = added || a == login;
    std::cout << "quendavor-db: " << login << " is a clerk"
              << (added ? " (a new login role, without a password)" : "") << '\n';
  }
  return 0;
}

int import(db_connection& db, const std::string& path, bool replace) {
  transfer_counts counts;
  if (store_error err = import_records(db, path, replace, counts)) {
    return say("nothing was imported: " + told(err), 1);
  }
  std::cout << "quendavor-db: imported " << path << ": " << counts.records << " records";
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
  if (store_error err = export_records(db, path, counts)) {
    return say("nothing was exported: " + told(err), 1);
  }
  std::cout << "quendavor-db: exported " << counts.records << " records";
  if (counts.damaged > 0) std::cout << " and " << counts.damaged << " damaged lines";
  std::cout << " to " << path << '\n';
  return 0;
}

int check(db_connection& db) {
  const std::string name = db.database();
  check_counts counts;
  store_error err = check_records(
      db,
      [&name](long line, const std::string& message) {
        std::cout << name << ':' << line << ": " << message << '\n';
      },
      counts);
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
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && asks_for_help(args[0])) {
    std::cout << usage;
    return 0;
  }
  if (args.size() == 1 && asks_for_version(args[0])) {
    std::cout << version_line("quendavor-db");
    return 0;
  }
  std::string conninfo;
  bool given = false;
  if (args.size() >= 2 && args[0] == "--database") {
    conninfo = args[1];
    given = true;
    args.erase(args.begin(), args.begin() + 2);
  }
  std::vector<std::string> clerks;
  bool replace = false;
  bool known = false;
  if (!args.empty() && args[0] == "init") {
    known = true;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--clerk" && i + 1 < args.size()) {
        clerks.push_back(args[++i]);
      } else {
        known = false;
      }
    }
  } else if ((args.size() == 2 || (args.size() == 3 && args[2] == "--replace")) &&
             args[0] == "import") {
    known = true;
    replace = args.size() == 3;
  } else if (args.size() == 2 && args[0] == "export") {
    known = true;
  } else if (args.size() == 1 && args[0] == "check") {
    known = true;
  }
  if (!known) {
    std::cerr << usage;
    return 2;
  }

  if (given) {
    if (std::string why = database_refusal(conninfo); !why.empty()) {
      return say("--database: " + why, config_error_status);
    }
  } else {
    settings config;
    config_problem problem;
    std::vector<std::string> warnings;
    bool loaded = load_settings(config_path(), config, problem, warnings, false);
    for (const std::string& warning : warnings) say(warning, 0);
    if (!loaded) return say(describe(problem), config_error_status);
    if (config.database.empty()) {
      return say("no database is named: set database = CONNINFO in " + config_path() +
                     ", or give --database CONNINFO",
                 config_error_status);
    }
    conninfo = config.database;
  }

  db_connection db(conninfo);
  if (store_error err = db.open()) return say(told(err), unavailable_status);
  if (args[0] == "init") return init(db, clerks);
  if (store_error err = check_schema(db)) return say(told(err), unavailable_status);
  if (args[0] == "import") return import(db, args[1], replace);
  if (args[0] == "export") return export_to(db, args[1]);
  return check(db);
}
