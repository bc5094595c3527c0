/*
 * Talks to the server through libpq's asynchronous calls: a statement is sent, then await_next
 * polls the socket until a result is in or the deadline passes. run, receive and end_copy gather
 * results through await_result, while next_row reads them singly. failure turns what went wrong
 * into a store_error and keeps its SQLSTATE in sqlstate_. Results must be read to their end before
 * the next statement is sent, and a missed deadline closes the connection. The start methods open
 * a lost connection again and send once more.
 */
#include "db_store/connection.h"

#include <poll.h>

#include "db_store/libpq.h"

namespace quendavor {
namespace {

using clock = std::chrono::steady_clock;

// A COPY waiting for data counts as success, so that run can begin one and copy_data can feed it;
// PGRES_COPY_OUT does not.
bool statement_succeeded(PGresult* result) {
  ExecStatusType status = libpq().PQresultStatus(result);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_COPY_IN;
}

store_error no_connection() {
  return failed_check("use", std::string(database_name), "no connection to the server");
}

}  // namespace

std::string first_line(const char* message) {
  std::string text = message != nullptr ? message : "";
  // Each prefix is 8 characters long with its two spaces, so "ERROR:  no such table" becomes "no
  // such table".
  if (text.rfind("ERROR:  ", 0) == 0 || text.rfind("FATAL:  ", 0) == 0) text.erase(0, 8);
  std::size_t end = text.find('\n');
  if (end != std::string::npos) text.erase(end);
  return text.empty() ? "the database server gave no reason" : text;
}

// ---- db_connection

void db_connection::close() {
  if (conn_ != nullptr) libpq().PQfinish(conn_);
  // The null makes a second close do nothing. timed_out_ and are_prepared_ keep their values until
  // connect_to resets them.
  conn_ = nullptr;
}

bool db_connection::is_open() const {
  return conn_ != nullptr && libpq().PQstatus(conn_) == CONNECTION_OK;
}

// A server that ends a session while it is idle first says why (as a notice, here unheard),
// then closes it: what the socket holds is read, twice at most, until it shows which.
bool db_connection::still_open() {
  for (int reads = 0; conn_ != nullptr && reads < 3; ++reads) {
    pollfd socket{libpq().PQsocket(conn_), POLLIN, 0};
    if (poll(&socket, 1, 0) == 0) break;  // nothing to read: still there
    // The socket is readable when data came and also when the other side closed; in the second
    // case PQconsumeInput fails.
    if (libpq().PQconsumeInput(conn_) == 0) {
      close();
      return false;
    }
    (void)libpq().PQisBusy(conn_);  // takes in what was read
  }
  if (conn_ == nullptr || libpq().PQstatus(conn_) != CONNECTION_OK) {
    close();
    return false;
  }
  return true;
}

// A statement the server refuses, for a syntax error say, leaves the status at CONNECTION_OK and
// is not a loss. The start methods rely on this to retry only when the connection is gone.
bool db_connection::lost() const {
  return conn_ == nullptr || timed_out_ || libpq().PQstatus(conn_) != CONNECTION_OK;
}

std::string db_connection::user() const {
  return conn_ != nullptr ? libpq().PQuser(conn_) : "";
}

std::string db_connection::database() const {
  return conn_ != nullptr ? libpq().PQdb(conn_) : "";
}

int db_connection::backend_pid() const {
  return conn_ != nullptr ? libpq().PQbackendPID(conn_) : 0;
}

// Does not clear result. The message strings belong to it, so callers clear it only after this
// returns. Without a result the reason comes from the connection and sqlstate_ becomes empty.
store_error db_connection::failure(PGresult* result) {
  const char* primary =
      result != nullptr ? libpq().PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  const char* state =
      result != nullptr ? libpq().PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  sqlstate_ = state != nullptr ? state : "";
  std::string why = primary != nullptr
                        ? first_line(primary)
                        : first_line(conn_ != nullptr ? libpq().PQerrorMessage(conn_)
                                                      : "no connection to the server");
  return failed_check("use", std::string(database_name), why);
}

bool db_connection::sent(int ok, store_error& err) {
  if (ok == 1) return true;
  err = failure(nullptr);
  return false;
}

// Waits for the next result of what was sent, at most until the deadline: past it, the
// connection is given up (closed), as a server that went would be. Null when there is none more.
PGresult* db_connection::await_next(store_error& err) {
  // Each call gets the full deadline, so a streamed statement is bounded per result and not as a
  // whole.
  auto until = clock::now() + options_.deadline;
  // PQgetResult can block without a bound, so it is called only once a result is ready or reading
  // has failed.
  while (libpq().PQisBusy(conn_) != 0) {
    int timeout = -1;
    if (options_.deadline.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now());
      // With a deadline of 30000 ms and 12000 ms gone, poll waits 18000 ms. A negative value would
      // make it wait forever, hence the floor of 0.
      timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    pollfd socket{libpq().PQsocket(conn_), POLLIN, 0};
    int ready = poll(&socket, 1, timeout);
    if (ready == 0) {
      // Closing keeps a late answer from being taken for that of the next statement.
      close();
      timed_out_ = true;
      err = failed_check("use", std::string(database_name),
                         "the server gave no answer within " +
                             std::to_string(options_.deadline.count() / 1000) + " s");
      return nullptr;
    }
    // A signal cut the wait short. The time left is worked out again from until, so signals do not
    // extend the deadline.
    if (ready < 0 && errno == EINTR) continue;
    if (libpq().PQconsumeInput(conn_) == 0) break;
  }
  return libpq().PQgetResult(conn_);
}

// Every result of what was sent: of several, the first failure's is kept, else the last.
PGresult* db_connection::await_result(store_error& err) {
  // err must be empty on entry, because await_next never clears it and the loop gives up when it
  // is set. The caller has to clear the result returned.
  PGresult* kept = nullptr;
  for (;;) {
    PGresult* next = await_next(err);
    if (err) {
      if (kept != nullptr) libpq().PQclear(kept);
      return nullptr;
    }
    if (next == nullptr) break;
    ExecStatusType status = libpq().PQresultStatus(next);
    if (kept != nullptr && !statement_succeeded(kept)) {
      libpq().PQclear(next);  // the first failure stands
    } else {
      if (kept != nullptr) libpq().PQclear(kept);
      kept = next;
    }
    // While a COPY is open PQgetResult gives the same status again and again, so reading on would
    // never end.
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT) break;
  }
  return kept;
}

store_error db_connection::send_streamed(const char* sql, const sql_values& values) {
  return stream(nullptr, sql, values);
}

store_error db_connection::send_streamed(const statement& s, const sql_values& values) {
  return stream(are_prepared_ ? s.name : nullptr, s.sql.c_str(), values);
}

store_error db_connection::stream(const char* name, const char* sql, const sql_values& values) {
  sqlstate_.clear();
  if (conn_ == nullptr) return no_connection();
  store_error err;
  int ok = name != nullptr
               ? libpq().PQsendQueryPrepared(conn_, name, values.count(), values.values(),
                                             values.lengths(), values.formats(), 1)
               : libpq().PQsendQueryParams(conn_, sql, values.count(), values.types(),
                                           values.values(), values.lengths(), values.formats(), 1);
  if (!sent(ok, err)) return err;
  // Single-row mode can only be chosen after the send and before the first result is read. If it
  // is refused, the statement is stopped and its results drained, so that the connection can take
  // another.
  if (libpq().PQsetSingleRowMode(conn_) != 1) {
    stop_streaming();
    return failed_check("use", std::string(database_name), "rows cannot be read one at a time");
  }
  return {};
}

bool db_connection::next_row(sql_result& row, store_error& err) {
  err = {};
  if (conn_ == nullptr) {
    err = no_connection();
    return false;
  }
  PGresult* raw = await_next(err);
  if (err) return false;
  ExecStatusType status = raw != nullptr ? libpq().PQresultStatus(raw) : PGRES_FATAL_ERROR;
  if (status == PGRES_SINGLE_TUPLE) {
    row = sql_result(raw);
    return true;
  }
  // Three rows arrive as three PGRES_SINGLE_TUPLE results, then an empty PGRES_TUPLES_OK that
  // marks the end. An error can still come after rows were given.
  if (status != PGRES_TUPLES_OK) err = failure(raw);
  if (raw != nullptr) libpq().PQclear(raw);
  // libpq takes no new statement until PQgetResult has returned null. A deadline missed here sets
  // err, even when the last row was already given.
  while (conn_ != nullptr) {  // the statement's end
    PGresult* rest = await_next(err);
    if (rest == nullptr) break;
    libpq().PQclear(rest);
  }
  return false;
}

void db_connection::stop_streaming() {
  if (conn_ == nullptr) return;
  // Without the cancel, the loop below would have to read every remaining row. Its outcome is
  // ignored because the loop is needed either way: the request may come too late to stop anything.
  if (PGcancel* cancel = libpq().PQgetCancel(conn_)) {
    char why[256];
    (void)libpq().PQcancel(cancel, why, sizeof why);
    libpq().PQfreeCancel(cancel);
  }
  store_error ignored;
  while (conn_ != nullptr) {
    PGresult* rest = await_next(ignored);
    if (rest == nullptr) break;
    libpq().PQclear(rest);
  }
}

sql_result db_connection::result_of(PGresult* raw, store_error& err) {
  // A null with err set is a missed deadline, whose reason failure would replace.
  if (raw == nullptr && err) return {};
  if (raw == nullptr || !statement_succeeded(raw)) {
    err = failure(raw);
    if (raw != nullptr) libpq().PQclear(raw);
    return {};
  }
  return sql_result(raw);
}

sql_result db_connection::run(const char* sql, const sql_values& values, store_error& err) {
  err = {};
  sqlstate_.clear();
  if (conn_ == nullptr) {
    err = no_connection();
    return {};
  }
  if (!sent(libpq().PQsendQueryParams(conn_, sql, values.count(), values.types(), values.values(),
                                      values.lengths(), values.formats(), 1),
            err)) {
    return {};
  }
  return result_of(await_result(err), err);
}

sql_result db_connection::run(const statement& s, const sql_values& values, store_error& err) {
  if (!are_prepared_) return run(s.sql.c_str(), values, err);
  err = {};
  sqlstate_.clear();
  if (!sent(libpq().PQsendQueryPrepared(conn_, s.name, values.count(), values.values(),
                                        values.lengths(), values.formats(), 1),
            err)) {
    return {};
  }
  return result_of(await_result(err), err);
}

store_error db_connection::run(const statement& s, const sql_values& values) {
  store_error err;
  run(s, values, err);
  return err;
}

// open_waiting prepares the kept statements again, so the second run can use the name. The
// statement may have been carried out before the loss, so it must bear being sent twice. A second
// failure is returned without another try.
sql_result db_connection::start(const statement& s, const sql_values& values, store_error& err) {
  if (conn_ == nullptr) {
    if ((err = open_waiting())) return {};
    return run(s, values, err);
  }
  sql_result result = run(s, values, err);
  if (!err || !lost()) return result;
  if ((err = open_waiting())) return {};
  return run(s, values, err);
}

store_error db_connection::prepare(const std::vector<const statement*>& statements) {
  // The pointers are kept and read again at each reconnection, so the statements must outlive
  // their use here.
  prepared_ = statements;
  are_prepared_ = false;
  return prepare_now();
}

// Every statement prepared in one round trip, as SQL's own PREPARE.
store_error db_connection::prepare_now() {
  if (prepared_.empty()) return {};
  std::string script;
  for (const statement* s : prepared_) {
    script += std::string("PREPARE ") + s->name;
    // An "int4" gives "PREPARE name (int4) AS ...". Without types the parentheses are left out,
    // since SQL does not accept empty ones.
    if (*s->types != '\0') script += std::string(" (") + s->types + ")";
    script += " AS " + s->sql + ";\n";
  }
  store_error err = run_script(script.c_str());
  // Set only when the whole script succeeded; otherwise run, send_prepared and send_streamed send
  // the text with its types instead of the name.
  are_prepared_ = !err;
  return err;
}

store_error db_connection::run(const char* sql, const sql_values& values) {
  store_error err;
  run(sql, values, err);
  return err;
}

// PQsendQuery takes several statements in one text, which PQsendQueryParams does not. Rows are
// dropped, and the first failure is what comes back.
store_error db_connection::run_script(const char* sql) {
  sqlstate_.clear();
  if (conn_ == nullptr) return no_connection();
  store_error err;
  if (!sent(libpq().PQsendQuery(conn_, sql), err)) return err;
  result_of(await_result(err), err);
  return err;
}

store_error db_connection::start_script(const char* sql) {
  if (conn_ == nullptr) {
    if (store_error err = open_waiting()) return err;
    return run_script(sql);
  }
  // After a loss the whole script is sent again, including any part that had already run.
  store_error err = run_script(sql);
  if (!err || !lost()) return err;
  if ((err = open_waiting())) return err;
  return run_script(sql);
}

sql_result db_connection::start(const char* sql, const sql_values& values, store_error& err) {
  if (conn_ == nullptr) {
    if ((err = open_waiting())) return {};
    return run(sql, values, err);
  }
  sql_result result = run(sql, values, err);
  if (!err || !lost()) return result;
  if ((err = open_waiting())) return {};
  return run(sql, values, err);
}

store_error db_connection::start(const char* sql, const sql_values& values) {
  store_error err;
  start(sql, values, err);
  return err;
}

store_error db_connection::send(const char* sql) {
  sqlstate_.clear();
  if (conn_ == nullptr ||
      libpq().PQsendQueryParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 1) != 1) {
    return failure(nullptr);
  }
  return {};
}

store_error db_connection::send_prepared(const statement& s, const sql_values& values) {
  sqlstate_.clear();
  if (conn_ == nullptr) return no_connection();
  store_error err;
  int ok = are_prepared_
               ? libpq().PQsendQueryPrepared(conn_, s.name, values.count(), values.values(),
                                             values.lengths(), values.formats(), 1)
               : libpq().PQsendQueryParams(conn_, s.sql.c_str(), values.count(), values.types(),
                                           values.values(), values.lengths(), values.formats(), 1);
  sent(ok, err);
  return err;
}

sql_result db_connection::receive(store_error& err) {
  err = {};
  if (conn_ == nullptr) {
    err = no_connection();
    return {};
  }
  PGresult* raw = await_result(err);
  if (raw == nullptr && !err) err = failure(nullptr);
  return result_of(raw, err);
}

store_error db_connection::password_hash(const std::string& login, const std::string& password,
                                         std::string& hash) {
  if (conn_ == nullptr) return no_connection();
  // With no algorithm named, libpq asks the server for its password_encryption setting, so the
  // connection must be idle. hash is changed only on success.
  char* made = libpq().PQencryptPasswordConn(conn_, password.c_str(), login.c_str(), nullptr);
  if (made == nullptr) return failure(nullptr);
  hash = made;
  libpq().PQfreemem(made);
  return {};
}

store_error db_connection::copy_data(std::string_view bytes) {
  // Needs a COPY in progress and a size that fits an int.
  if (libpq().PQputCopyData(conn_, bytes.data(), static_cast<int>(bytes.size())) != 1)
    return failure(nullptr);
  return {};
}

store_error db_connection::end_copy() {
  // The null message ends the COPY normally; a text there would make the server fail it. A row the
  // server refuses may show only in the result read below, so success of copy_data does not prove
  // that rows were taken.
  if (libpq().PQputCopyEnd(conn_, nullptr) != 1) return failure(nullptr);
  store_error err;
  PGresult* raw = await_result(err);
  if (err) return err;
  result_of(raw, err);
  return err;
}

}  // namespace quendavor
