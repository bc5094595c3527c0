// One connection to the PostgreSQL server, through libpq. Every statement is SQL text fixed in
// the program, its values sent apart from it as binary parameters (never spliced into the
// text), its rows read back in binary, so a word's bytes and a real's bits arrive exactly as
// they were sent. What fails is a store_error whose reason is the server's (or libpq's) own.
// Every wait for the server has a deadline of the connection's own; a server lost between
// operations is waited for (up to a bound) and reached again, on whichever node takes writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db_store/sql_values.h"
#include "files/store_error.h"

struct pg_conn;
struct pg_result;

namespace quendavor {

// What the store's errors name as their place.
inline constexpr std::string_view database_name = "the database";

// How a connection bounds its waits, and where it looks for the node that takes writes.
struct connection_options {
  // How long to wait for the server to come back (a restart, a failover) before giving up;
  // zero: never wait, fail at once.
  std::chrono::seconds wait{0};
  // The longest a statement may take before the connection gives up on it (zero: no bound).
  std::chrono::milliseconds deadline{0};
  // The server's lock timeout for the session (zero: the server's own).
  std::chrono::milliseconds lock_wait{0};
  // A pg_auto_failover monitor's connection string: asked which node is primary (empty: none).
  std::string monitor{};
  // Told once when the connection starts to wait for the server, with why.
  std::function<void(const store_error& why, std::chrono::seconds bound)> waiting{};
};

// A statement of the program's own: its name when prepared, its text, and its parameters'
// types as SQL names them ("int4, bytea"; empty for none).
struct statement {
  const char* name;
  std::string sql;
  const char* types;
};

// Which server a connection reached: the same server again means its sessions may live on.
struct server_identity {
  std::string host, port, started;
  bool operator==(const server_identity&) const = default;
};

class db_connection {
 public:
  // conninfo: a libpq connection string (key=value or a URI).
  explicit db_connection(std::string conninfo, connection_options options = {})
      : conninfo_(std::move(conninfo)), options_(std::move(options)) {}
  db_connection(const db_connection&) = delete;
  db_connection& operator=(const db_connection&) = delete;
  ~db_connection() { close(); }

  // Connects, or connects again after the server was lost. Empty when connected.
  [[nodiscard]] store_error open();
  // The same, waiting for the server up to the options' bound (saying so once) while it cannot
  // be reached.
  [[nodiscard]] store_error open_waiting();
  void close();
  bool is_open() const;
  // Whether the connection is still there, as far as can be told without asking the server: a
  // server that went away while nothing was asked has closed it, or said it would.
  bool still_open();
  const connection_options& options() const { return options_; }

  // Runs one statement; rows are in binary. On failure the result is empty and err says why.
  sql_result run(const char* sql, const sql_values& values, store_error& err);
  [[nodiscard]] store_error run(const char* sql, const sql_values& values = {});
  // Runs SQL text of several statements and no parameters (the schema).
  [[nodiscard]] store_error run_script(const char* sql);
  // The same as the first statements of an operation (see start).
  [[nodiscard]] store_error start_script(const char* sql);

  // Prepares statements now, and again each time the connection is made anew.
  [[nodiscard]] store_error prepare(const std::vector<const statement*>& statements);
  // Runs a statement: the prepared one, where it was prepared.
  sql_result run(const statement& s, const sql_values& values, store_error& err);
  [[nodiscard]] store_error run(const statement& s, const sql_values& values = {});
  sql_result start(const statement& s, const sql_values& values, store_error& err);

  // The first statement of an operation, which changes nothing or begins a transaction: when
  // the connection turns out lost (the server restarted or failed over since the last
  // operation), it is made again, waiting for the server up to the bound, and the statement
  // sent once more.
  sql_result start(const char* sql, const sql_values& values, store_error& err);
  [[nodiscard]] store_error start(const char* sql, const sql_values& values = {});

  // Whether the last failure was the connection's, not the statement's (a deadline passed
  // counts as the connection's: it was closed).
  bool lost() const;
  // The SQLSTATE of the last failed statement ("40001"), empty when none was given.
  const std::string& sqlstate() const { return sqlstate_; }

  // Sends a statement without parameters and returns at once (empty when sent); receive then
  // gives its rows. Nothing else may be sent in between.
  [[nodiscard]] store_error send(const char* sql);
  // The same for a statement of the program's own, with its values.
  [[nodiscard]] store_error send_prepared(const statement& s, const sql_values& values);
  sql_result receive(store_error& err);

  // Sends a statement whose rows come one at a time (libpq's single-row mode), so that memory
  // holds one row whatever it selects; next_row gives them. Nothing else may be sent until the
  // last row is in, or stop_streaming has stopped it.
  [[nodiscard]] store_error send_streamed(const char* sql, const sql_values& values);
  // The same for a statement of the program's own: the prepared one, where it was prepared.
  [[nodiscard]] store_error send_streamed(const statement& s, const sql_values& values);
  // The next row: true with row; false at the end (err empty) or when reading failed.
  bool next_row(sql_result& row, store_error& err);
  // Stops the statement streamed, leaving its rows unread.
  void stop_streaming();

  // Sends bytes to a COPY ... FROM STDIN in progress, and ends it.
  [[nodiscard]] store_error copy_data(std::string_view bytes);
  [[nodiscard]] store_error end_copy();

  // The hash of password for login, as the server keeps it (SCRAM, made by libpq here, so the
  // password itself never reaches the server or a log).
  [[nodiscard]] store_error password_hash(const std::string& login, const std::string& password,
                                          std::string& hash);

  // The role the connection logged in as, the database it reached, the process of the server
  // that serves it, and which server that is.
  std::string user() const;
  std::string database() const;
  int backend_pid() const;
  const server_identity& server() const { return server_; }
  // When the server process that serves the connection started, as the server writes it.
  const std::string& backend_started() const { return backend_started_; }

 private:
  // Sends the statement prepared as name (null: sql, unprepared), its rows to come one at a time.
  [[nodiscard]] store_error stream(const char* name, const char* sql, const sql_values& values);
  store_error failure(pg_result* result);
  // Connects with the connection string, at host and port where they are given.
  store_error connect_to(const std::string& host, const std::string& port);
  // The host and port of the node the monitor names primary, where there is a monitor and it
  // answers.
  std::pair<std::string, std::string> monitors_primary();
  sql_result result_of(pg_result* raw, store_error& err);
  // The results of what was sent, the last one kept, within the deadline.
  pg_result* await_result(store_error& err);
  // The next result of what was sent, within the deadline; null when there is none more.
  pg_result* await_next(store_error& err);
  bool sent(int ok, store_error& err);
  [[nodiscard]] store_error prepare_now();
  [[nodiscard]] store_error set_up_session();

  std::string conninfo_;
  connection_options options_;
  pg_conn* conn_ = nullptr;
  std::string sqlstate_;
  bool timed_out_ = false;
  std::vector<const statement*> prepared_;
  bool are_prepared_ = false;  // on this connection
  server_identity server_;
  std::string backend_started_;
};

// The first line of libpq's or the server's message.
std::string first_line(const char* message);

}  // namespace quendavor
