#include "db_store/connection.h"

#include <poll.h>

#include <cstring>
#include <thread>

#include "db_store/libpq.h"

namespace quendavor {
namespace {

constexpr Oid bool_oid = 16;
constexpr Oid bytea_oid = 17;
constexpr Oid int8_oid = 20;
constexpr Oid int4_oid = 23;
constexpr Oid text_oid = 25;
constexpr Oid float4_oid = 700;
constexpr Oid float8_oid = 701;
constexpr Oid text_array_oid = 1009;
constexpr Oid bytea_array_oid = 1001;

// Between two tries to reach a server that is away.
constexpr auto between_tries = std::chrono::milliseconds(500);

using clock = std::chrono::steady_clock;

std::string big_endian(std::uint64_t bits, int bytes) {
  std::string out(static_cast<std::size_t>(bytes), '\0');
  for (int i = bytes - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(bits & 0xff);
    bits >>= 8;
  }
  return out;
}

std::uint64_t from_big_endian(const char* data, int bytes) {
  std::uint64_t bits = 0;
  for (int i = 0; i < bytes; ++i) bits = bits << 8 | static_cast<unsigned char>(data[i]);
  return bits;
}

bool statement_succeeded(PGresult* result) {
  ExecStatusType status = libpq().PQresultStatus(result);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_COPY_IN;
}

store_error no_connection() {
  return failed_check("use", std::string(database_name), "no connection to the server");
}

std::string milliseconds_text(std::chrono::milliseconds ms) {
  return "'" + std::to_string(ms.count()) + "ms'";
}

}  // namespace

std::string first_line(const char* message) {
  std::string text = message != nullptr ? message : "";
  if (text.rfind("ERROR:  ", 0) == 0 || text.rfind("FATAL:  ", 0) == 0) text.erase(0, 8);
  std::size_t end = text.find('\n');
  if (end != std::string::npos) text.erase(end);
  return text.empty() ? "the database server gave no reason" : text;
}

// ---- sql_values

void sql_values::add(unsigned type, std::string data, bool null) {
  types_.push_back(type);
  lengths_.push_back(static_cast<int>(data.size()));
  data_.push_back(std::move(data));
  nulls_.push_back(null);
  formats_.push_back(1);
}

// A one-dimensional array in the binary form of array_send: its dimensions, then each
// element's length and bytes.
void sql_values::add_array(unsigned type, unsigned element_type,
                           const std::vector<std::string>& values) {
  std::string data =
      big_endian(values.empty() ? 0 : 1, 4) + big_endian(0, 4) + big_endian(element_type, 4);
  if (!values.empty()) data += big_endian(values.size(), 4) + big_endian(1, 4);
  for (const std::string& value : values) data += big_endian(value.size(), 4) + value;
  add(type, std::move(data));
}

sql_values& sql_values::int4(int value) {
  add(int4_oid, big_endian(static_cast<std::uint32_t>(value), 4));
  return *this;
}

sql_values& sql_values::int8(std::int64_t value) {
  add(int8_oid, big_endian(static_cast<std::uint64_t>(value), 8));
  return *this;
}

sql_values& sql_values::float4(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  add(float4_oid, big_endian(bits, 4));
  return *this;
}

sql_values& sql_values::float8(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  add(float8_oid, big_endian(bits, 8));
  return *this;
}

sql_values& sql_values::bytes(std::string_view value) {
  add(bytea_oid, std::string(value));
  return *this;
}

sql_values& sql_values::text(std::string_view value) {
  add(text_oid, std::string(value));
  return *this;
}

sql_values& sql_values::boolean(bool value) {
  add(bool_oid, std::string(1, value ? '\1' : '\0'));
  return *this;
}

sql_values& sql_values::bytes_array(const std::vector<std::string>& values) {
  add_array(bytea_array_oid, bytea_oid, values);
  return *this;
}

sql_values& sql_values::text_array(const std::vector<std::string>& values) {
  add_array(text_array_oid, text_oid, values);
  return *this;
}

sql_values& sql_values::null_int4() {
  add(int4_oid, {}, true);
  return *this;
}

sql_values& sql_values::null_text() {
  add(text_oid, {}, true);
  return *this;
}

sql_values& sql_values::null_int8() {
  add(int8_oid, {}, true);
  return *this;
}

sql_values& sql_values::null_bytes_array() {
  add(bytea_array_oid, {}, true);
  return *this;
}

const char* const* sql_values::values() const {
  pointers_.clear();
  for (std::size_t i = 0; i < data_.size(); ++i) {
    pointers_.push_back(nulls_[i] ? nullptr : data_[i].data());
  }
  return pointers_.data();
}

// ---- sql_result

sql_result::sql_result(PGresult* result)
    : result_(result, [](PGresult* r) { libpq().PQclear(r); }) {}

int sql_result::rows() const {
  return result_ ? libpq().PQntuples(result_.get()) : 0;
}

bool sql_result::is_null(int row, int column) const {
  return libpq().PQgetisnull(result_.get(), row, column) != 0;
}

int sql_result::int4(int row, int column) const {
  return static_cast<int>(static_cast<std::uint32_t>(
      from_big_endian(libpq().PQgetvalue(result_.get(), row, column), 4)));
}

std::int64_t sql_result::int8(int row, int column) const {
  return static_cast<std::int64_t>(
      from_big_endian(libpq().PQgetvalue(result_.get(), row, column), 8));
}

float sql_result::float4(int row, int column) const {
  auto bits = static_cast<std::uint32_t>(
      from_big_endian(libpq().PQgetvalue(result_.get(), row, column), 4));
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double sql_result::float8(int row, int column) const {
  std::uint64_t bits = from_big_endian(libpq().PQgetvalue(result_.get(), row, column), 8);
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

bool sql_result::boolean(int row, int column) const {
  return libpq().PQgetvalue(result_.get(), row, column)[0] != 0;
}

std::string_view sql_result::bytes(int row, int column) const {
  return {libpq().PQgetvalue(result_.get(), row, column),
          static_cast<std::size_t>(libpq().PQgetlength(result_.get(), row, column))};
}

// ---- db_connection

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

void db_connection::close() {
  if (conn_ != nullptr) libpq().PQfinish(conn_);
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
  auto until = clock::now() + options_.deadline;
  while (libpq().PQisBusy(conn_) != 0) {
    int timeout = -1;
    if (options_.deadline.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    pollfd socket{libpq().PQsocket(conn_), POLLIN, 0};
    int ready = poll(&socket, 1, timeout);
    if (ready == 0) {
      close();
      timed_out_ = true;
      err = failed_check("use", std::string(database_name),
                         "the server gave no answer within " +
                             std::to_string(options_.deadline.count() / 1000) + " s");
      return nullptr;
    }
    if (ready < 0 && errno == EINTR) continue;
    if (libpq().PQconsumeInput(conn_) == 0) break;
  }
  return libpq().PQgetResult(conn_);
}

// Every result of what was sent: of several, the first failure's is kept, else the last.
PGresult* db_connection::await_result(store_error& err) {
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
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT) break;
  }
  return kept;
}

store_error db_connection::send_streamed(const char* sql, const sql_values& values) {
  sqlstate_.clear();
  if (conn_ == nullptr) return no_connection();
  store_error err;
  if (!sent(libpq().PQsendQueryParams(conn_, sql, values.count(), values.types(), values.values(),
                                      values.lengths(), values.formats(), 1),
            err)) {
    return err;
  }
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
  if (status != PGRES_TUPLES_OK) err = failure(raw);
  if (raw != nullptr) libpq().PQclear(raw);
  while (conn_ != nullptr) {  // the statement's end
    PGresult* rest = await_next(err);
    if (rest == nullptr) break;
    libpq().PQclear(rest);
  }
  return false;
}

void db_connection::stop_streaming() {
  if (conn_ == nullptr) return;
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
    if (*s->types != '\0') script += std::string(" (") + s->types + ")";
    script += " AS " + s->sql + ";\n";
  }
  store_error err = run_script(script.c_str());
  are_prepared_ = !err;
  return err;
}

store_error db_connection::run(const char* sql, const sql_values& values) {
  store_error err;
  run(sql, values, err);
  return err;
}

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
  char* made = libpq().PQencryptPasswordConn(conn_, password.c_str(), login.c_str(), nullptr);
  if (made == nullptr) return failure(nullptr);
  hash = made;
  libpq().PQfreemem(made);
  return {};
}

store_error db_connection::copy_data(std::string_view bytes) {
  if (libpq().PQputCopyData(conn_, bytes.data(), static_cast<int>(bytes.size())) != 1)
    return failure(nullptr);
  return {};
}

store_error db_connection::end_copy() {
  if (libpq().PQputCopyEnd(conn_, nullptr) != 1) return failure(nullptr);
  store_error err;
  PGresult* raw = await_result(err);
  if (err) return err;
  result_of(raw, err);
  return err;
}

}  // namespace quendavor
