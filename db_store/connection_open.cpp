// How a connection reaches a server: on a formation, the node its monitor names as taking
// writes; a server that is away waited for, up to a bound; and the settings every session
// holds to.
#include <thread>

#include "db_store/connection.h"
#include "db_store/libpq.h"

namespace quendavor {
namespace {

// Between two tries to reach a server that is away.
constexpr auto between_tries = std::chrono::milliseconds(500);

using clock = std::chrono::steady_clock;

std::string milliseconds_text(std::chrono::milliseconds ms) {
  return "'" + std::to_string(ms.count()) + "ms'";
}

}  // namespace

store_error db_connection::connect_to(const std::string& host, const std::string& port) {
  std::string why;
  if (load_libpq(why) == nullptr) {
    return failed_check("connect to", std::string(database_name),
                        "the PostgreSQL client library cannot be loaded: " + why);
  }
  // Defaults the connection string may override, since it comes after them: a dead TCP link is
  // found in seconds, and of several servers the one that takes writes is chosen. A host and
  // port given come after it: the node a formation's monitor names.
  std::vector<const char*> keywords = {"fallback_application_name", "connect_timeout",
                                       "keepalives_idle",           "keepalives_interval",
                                       "keepalives_count",          "tcp_user_timeout",
                                       "target_session_attrs",      "dbname"};
  std::vector<const char*> values = {"quendavor", "10",    "5",          "2",
                                     "2",         "10000", "read-write", conninfo_.c_str()};
  if (!host.empty()) {
    keywords.insert(keywords.end(), {"host", "port", "hostaddr"});
    values.insert(values.end(), {host.c_str(), port.c_str(), ""});
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  conn_ = libpq().PQconnectdbParams(keywords.data(), values.data(), 1);
  if (conn_ == nullptr)
    return failed_check("connect to", std::string(database_name), "out of memory");
  are_prepared_ = false;
  timed_out_ = false;
  // The server's notices (an object that was there already, a role that is a member) are not
  // the clerk's business.
  libpq().PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
  if (libpq().PQstatus(conn_) != CONNECTION_OK) {
    store_error err = failed_check("connect to", std::string(database_name),
                                   first_line(libpq().PQerrorMessage(conn_)));
    close();
    return err;
  }
  if (store_error err = set_up_session()) {
    close();
    return err;
  }
  return {};
}

// The monitor of a formation names the node that takes writes; a connection made there is never
// made to a node being demoted that still takes sessions. Empty when there is no monitor, or it
// does not answer.
std::pair<std::string, std::string> db_connection::monitors_primary() {
  if (options_.monitor.empty()) return {};
  const char* keywords[] = {"connect_timeout", "dbname", nullptr};
  const char* values[] = {"3", options_.monitor.c_str(), nullptr};
  PGconn* monitor = libpq().PQconnectdbParams(keywords, values, 1);
  std::pair<std::string, std::string> primary;
  if (monitor != nullptr && libpq().PQstatus(monitor) == CONNECTION_OK) {
    PGresult* found = libpq().PQexec(
        monitor, "SELECT primary_host, primary_port FROM pgautofailover.get_primary('default', 0)");
    if (found != nullptr && libpq().PQresultStatus(found) == PGRES_TUPLES_OK &&
        libpq().PQntuples(found) == 1 && libpq().PQgetisnull(found, 0, 0) == 0) {
      primary = {libpq().PQgetvalue(found, 0, 0), libpq().PQgetvalue(found, 0, 1)};
    }
    if (found != nullptr) libpq().PQclear(found);
  }
  if (monitor != nullptr) libpq().PQfinish(monitor);
  return primary;
}

store_error db_connection::open() {
  close();
  std::string why;
  if (load_libpq(why) == nullptr) {
    return failed_check("connect to", std::string(database_name),
                        "the PostgreSQL client library cannot be loaded: " + why);
  }
  auto [host, port] = monitors_primary();
  if (host.empty()) return connect_to({}, {});
  store_error err = connect_to(host, port);
  return err ? connect_to({}, {}) : err;
}

store_error db_connection::open_waiting() {
  store_error err = open();
  if (!err || options_.wait.count() == 0) return err;
  if (options_.waiting) options_.waiting(err, options_.wait);
  auto until = clock::now() + options_.wait;
  while (err && clock::now() + between_tries < until) {
    std::this_thread::sleep_for(between_tries);
    err = open();
  }
  return err;
}

// What every session of the program holds to: its waits for locks bounded, a transaction
// left open ended by the server, a statement past the deadline ended by it too; and which
// server it reached.
store_error db_connection::set_up_session() {
  std::string script;
  if (options_.lock_wait.count() > 0) {
    script += "SET lock_timeout = " + milliseconds_text(options_.lock_wait) + ";\n";
  }
  if (options_.deadline.count() > 0) {
    script += "SET statement_timeout = " + milliseconds_text(options_.deadline) + ";\n";
    script += "SET idle_in_transaction_session_timeout = '60s';\n";
  }
  script +=
      "SELECT pg_postmaster_start_time()::text, backend_start::text FROM pg_stat_activity "
      "WHERE pid = pg_backend_pid()";
  store_error err;
  sqlstate_.clear();
  if (!sent(libpq().PQsendQuery(conn_, script.c_str()), err)) return err;
  PGresult* raw = await_result(err);
  sql_result started = result_of(raw, err);
  if (err) return err;
  server_ = {libpq().PQhost(conn_), libpq().PQport(conn_), std::string(started.bytes(0, 0))};
  backend_started_ = started.bytes(0, 1);
  return prepare_now();
}

}  // namespace quendavor
