/*
 * Checks what a config file says of the PostgreSQL store and turns the accepted text into the
 * waits and deadline of a connection. The checks share one convention: an empty string accepts the
 * value, and anything else is the reason to show. They are registered as callbacks under the
 * setting names, while database_options later reads the same settings from a map and fills in
 * defaults for the missing ones. Connection strings are taken apart by libpq itself, so its
 * library must load before one can be judged.
 */
#include "db_store/db_settings.h"

#include <cstdlib>
#include <vector>

#include "db_store/libpq.h"
#include "store/store_kinds.h"

namespace quendavor {
namespace {

// The longest a statement of a clerk's session may take before the program gives up on it and
// settles the change by its key: beyond any commit of a healthy server.
constexpr std::chrono::seconds statement_deadline{15};

// A whole number of seconds from least to most; false for anything else.
bool whole_seconds(const std::string& text, long least, long most, long& value) {
  // Six digits at most keep the sum within 999999, which fits a long even where that is 32 bits.
  if (text.empty() || text.size() > 6) return false;
  value = 0;
  for (char c : text) {
    // A sign, a space or a decimal point is refused here too, so "+5" and "1.5" both fail.
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= least && value <= most;
}

std::function<std::string(const std::string&)> seconds_from(const char* key, long least,
                                                            long most) {
  // The lambda keeps the pointer, not a copy of the text, so key must outlive the returned
  // function; the callers pass string literals.
  return [key, least, most](const std::string& value) -> std::string {
    long seconds = 0;
    if (whole_seconds(value, least, most, seconds)) return {};
    return std::string(key) + " must be a whole number of seconds from " + std::to_string(least) +
           " to " + std::to_string(most) + ", not '" + value + "'";
  };
}

std::function<std::string(const std::string&)> one_of_two(const char* key) {
  return [key](const std::string& value) -> std::string {
    if (value == "required" || value == "optional") return {};
    return std::string(key) + " must be required or optional, not '" + value + "'";
  };
}

// The options libpq reads in a connection string, each with its value; empty when it cannot.
std::map<std::string, std::string> options_of(const std::string& conninfo, std::string& why) {
  std::map<std::string, std::string> options;
  std::string cannot_load;
  if (load_libpq(cannot_load) == nullptr) {
    why = "the PostgreSQL client library cannot be loaded: " + cannot_load;
    return options;
  }
  char* error = nullptr;
  PQconninfoOption* parsed = libpq().PQconninfoParse(conninfo.c_str(), &error);
  if (parsed == nullptr) {
    // libpq can fail without a message, as when memory runs out, so why still gets a text: callers
    // tell failure by why alone, since an empty map is also what an empty string gives.
    why = error != nullptr ? first_line(error) : "it cannot be read";
    if (error != nullptr) libpq().PQfreemem(error);
    return options;
  }
  for (PQconninfoOption* o = parsed; o->keyword != nullptr; ++o) {
    // Options the string does not mention come back with a null value and are left out, so finding
    // a key in the map means the string itself set it.
    if (o->val != nullptr) options[o->keyword] = o->val;
  }
  libpq().PQconninfoFree(parsed);
  return options;
}

std::vector<std::string> comma_separated(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    // Empty parts are kept: "a,,b" gives three parts and an empty text gives one empty part, so a
    // caller's loop runs at least once.
    parts.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

// A host libpq reaches without a network: a Unix socket's folder, or this machine's loopback.
bool on_this_machine(const std::string& host) {
  return host.empty() || host[0] == '/' || host[0] == '@' || host == "localhost" ||
         host.rfind("127.", 0) == 0 || host == "::1";
}

}  // namespace

std::string connection_string_refusal(const std::string& conninfo) {
  std::string why;
  std::map<std::string, std::string> options = options_of(conninfo, why);
  if (!why.empty()) {
    // This prefix must stay the same as the text options_of writes when the library does not load;
    // it keeps that failure from being blamed on the connection string.
    if (why.rfind("the PostgreSQL client library", 0) == 0)
      return "database cannot be read: " + why;
    return "database is no connection string libpq can read: " + why;
  }
  if (options.count("password") == 0) return {};
  return "database holds a password: keep it out of the config file, in ~/.pgpass, in a "
         "service file (service=NAME) or in PGPASSWORD, where libpq finds it";
}

std::string clear_text_refusal(const std::string& conninfo, const std::string& tls,
                               const std::string& key) {
  if (tls == "optional") return {};
  std::string why;
  std::map<std::string, std::string> options = options_of(conninfo, why);
  if (!why.empty()) return {};  // said when the config was read
  // The connection string wins over the environment, and the environment over the fallback; an
  // empty value counts as not given at either step.
  auto given = [&options](const char* option, const char* environment, const char* otherwise) {
    if (auto found = options.find(option); found != options.end() && !found->second.empty()) {
      return found->second;
    }
    const char* value = std::getenv(environment);
    return std::string(value != nullptr && *value != '\0' ? value : otherwise);
  };
  std::string mode = given("sslmode", "PGSSLMODE", "prefer");
  if (mode == "verify-full" || mode == "verify-ca") return {};
  std::string hostaddr = given("hostaddr", "PGHOSTADDR", "");
  for (const std::string& host : comma_separated(given("host", "PGHOST", ""))) {
    // A hostaddr is the address libpq connects to, whatever host says, so a local host name
    // excuses nothing once one is given. One remote entry is enough to refuse:
    // "/run/postgresql,db2" passes its first part and is refused for db2.
    if (on_this_machine(host) && hostaddr.empty()) continue;
    return key + " reaches " + (host.empty() ? hostaddr : host) +
           " over the network with sslmode=" + mode +
           ", which does not verify the server's certificate, so what a clerk types could be "
           "read or changed on the way: add sslmode=verify-full and sslrootcert=FILE (the CA "
           "that signed the server's certificate) to " +
           key +
           ", or set database_tls = optional "
           "where the network itself is trusted";
  }
  return {};
}

void add_database_store() {
  store_kind_rules rules{.name = "postgresql"};
  rules.settings = {
      {"database", connection_string_refusal},
      {"database_wait", seconds_from("database_wait", 0, 3600)},
      {"database_lock_wait", seconds_from("database_lock_wait", 1, 600)},
      {"database_monitor",
       [](const std::string& value) -> std::string {
         std::string why = connection_string_refusal(value);
         // The shared check words its reasons for the setting "database"; cutting those 9
         // characters, space included, and putting the other name in front makes "database holds a
         // password" read "database_monitor holds a password".
         if (why.rfind("database ", 0) == 0) why = "database_monitor " + why.substr(9);
         return why;
       }},
      {"database_standby", one_of_two("database_standby")},
      {"database_tls", one_of_two("database_tls")},
  };
  rules.needs = "database";
  rules.needs_message =
      "store = postgresql needs database = CONNINFO, a libpq connection string (such as "
      "host=/run/postgresql dbname=bank)";
  rules.journal_off_refusal =
      "journal = off is for the file store: the database store journals every change in the "
      "transaction that makes it";
  add_store_kind(std::move(rules));
}

connection_options database_options(const std::map<std::string, std::string>& store_settings) {
  auto value = [&store_settings](const char* key, long otherwise) {
    auto found = store_settings.find(key);
    long seconds = otherwise;
    // The range here is only the widest of the two settings read this way; the narrower bounds of
    // database_lock_wait are held by its own check in add_database_store.
    if (found != store_settings.end()) whole_seconds(found->second, 0, 3600, seconds);
    return seconds;
  };
  connection_options options;
  options.wait = std::chrono::seconds(value("database_wait", 60));
  options.lock_wait = std::chrono::seconds(value("database_lock_wait", 5));
  // The deadline follows the wait but stays between 5 and 15 seconds: a wait of 0 gives 5, 10
  // gives 10, and the default 60 gives 15.
  options.deadline = std::min<std::chrono::milliseconds>(
      statement_deadline, std::max(options.wait, std::chrono::seconds(5)));
  if (auto monitor = store_settings.find("database_monitor"); monitor != store_settings.end()) {
    options.monitor = monitor->second;
  }
  return options;
}

}  // namespace quendavor
