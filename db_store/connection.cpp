/*
 * Carries statements, parameters and rows between the program and PostgreSQL through libpq,
 * turning failures into store_error. sql_values encodes parameters into parallel arrays, run hands
 * them to libpq, and result_of either records the failure or passes the result to an sql_result,
 * which decodes values on demand. The start functions wrap run and run_script with one
 * reconnection, and open prepares the registered statements again on each new connection. open
 * loads the library before its first libpq call, so a non-null conn_ implies a loaded library. A
 * COPY begins as an ordinary statement, then takes copy_data calls and one end_copy.
 */
#include "db_store/connection.h"

#include <arpa/inet.h>

#include <cstring>

#include "db_store/libpq.h"

namespace quendavor {
namespace {

// PostgreSQL's fixed ids for its built-in types. They go with the parameters so that the server
// reads the binary bytes as the type they were encoded from.
constexpr Oid bytea_oid = 17;
constexpr Oid int8_oid = 20;
constexpr Oid int4_oid = 23;
constexpr Oid text_oid = 25;
constexpr Oid float4_oid = 700;
constexpr Oid float8_oid = 701;

std::string big_endian(std::uint64_t bits, int bytes) {
  std::string out(static_cast<std::size_t>(bytes), '\0');
  // Fills from the last byte back, lowest bits first: 258 in 4 bytes becomes 00 00 01 02.
  for (int i = bytes - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(bits & 0xff);
    bits >>= 8;
  }
  return out;
}

std::uint64_t from_big_endian(const char* data, int bytes) {
  std::uint64_t bits = 0;
  // Without the unsigned cast, a byte of 0x80 or more could be sign-extended and overwrite the
  // higher bits already gathered.
  for (int i = 0; i < bytes; ++i) bits = bits << 8 | static_cast<unsigned char>(data[i]);
  return bits;
}

bool statement_succeeded(PGresult* result) {
  ExecStatusType status = libpq().PQresultStatus(result);
  // PGRES_COPY_IN counts as success so that a COPY ... FROM STDIN can be begun through run or
  // run_script.
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_COPY_IN;
}

}  // namespace

std::string first_line(const char* message) {
  std::string text = message != nullptr ? message : "";
  // Both prefixes are 8 characters long, with two spaces, and are cut only at the very start:
  // "ERROR:  no such table\nLINE 1" becomes "no such table".
  if (text.rfind("ERROR:  ", 0) == 0 || text.rfind("FATAL:  ", 0) == 0) text.erase(0, 8);
  std::size_t end = text.find('\n');
  if (end != std::string::npos) text.erase(end);
  return text.empty() ? "the database server gave no reason" : text;
}

// ---- sql_values

void sql_values::add(Oid type, std::string data, bool null) {
  // The vectors grow together: index i in each describes parameter $i+1. Format 1 is libpq's code
  // for binary.
  types_.push_back(type);
  lengths_.push_back(static_cast<int>(data.size()));
  data_.push_back(std::move(data));
  nulls_.push_back(null);
  formats_.push_back(1);
}

sql_values& sql_values::int4(int value) {
  // The unsigned cast keeps the two's complement bits, so -1 is sent as FF FF FF FF.
  add(int4_oid, big_endian(static_cast<std::uint32_t>(value), 4));
  return *this;
}

sql_values& sql_values::int8(std::int64_t value) {
  add(int8_oid, big_endian(static_cast<std::uint64_t>(value), 8));
  return *this;
}

sql_values& sql_values::float4(float value) {
  std::uint32_t bits = 0;
  // Copies the bit pattern instead of converting the number: 1.0f goes out as 3F 80 00 00.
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

sql_values& sql_values::null_int4() {
  // A null still takes a place and a type, so the parameters after it keep their numbers.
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

const char* const* sql_values::values() const {
  // Rebuilt on each call, since adding a value can move the strings and their bytes. An empty word
  // yields a non-null pointer with length 0, so the server sees an empty value, not NULL.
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
  // A failed run returns an sql_result that holds nothing; it counts as 0 rows, so a loop over it
  // does nothing.
  return result_ ? libpq().PQntuples(result_.get()) : 0;
}

// This and the accessors below use result_ untested, so call them only for a row below rows().
bool sql_result::is_null(int row, int column) const {
  return libpq().PQgetisnull(result_.get(), row, column) != 0;
}

// Reads four bytes whatever the value's length, so the column must be an int4 and not null.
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
  // A binary boolean is a single byte, 1 or 0, not the letters t and f of the text format.
  return libpq().PQgetvalue(result_.get(), row, column)[0] != 0;
}

std::string_view sql_result::bytes(int row, int column) const {
  // The length is asked for separately because a bytea may hold NUL bytes.
  return {libpq().PQgetvalue(result_.get(), row, column),
          static_cast<std::size_t>(libpq().PQgetlength(result_.get(), row, column))};
}

// ---- db_connection

store_error db_connection::open() {
  // Makes open usable on a lost connection: the old one is released first.
  close();
  std::string why;
  if (load_libpq(why) == nullptr) {
    return failed_check("connect to", std::string(database_name),
                        "the PostgreSQL client library cannot be loaded: " + why);
  }
  // Defaults the connection string may override: it comes last.
  const char* keywords[] = {"fallback_application_name", "connect_timeout", "dbname", nullptr};
  const char* values[] = {"quendavor", "10", conninfo_.c_str(), nullptr};
  // The final 1 lets dbname hold a whole connection string, whose settings replace the ones listed
  // before it.
  conn_ = libpq().PQconnectdbParams(keywords, values, 1);
  if (conn_ == nullptr)
    return failed_check("connect to", std::string(database_name), "out of memory");
  // Prepared statements belong to a server session, so a new one starts with none.
  are_prepared_ = false;
  // The server's notices (an object that was there already, a role that is a member) are not
  // the clerk's business.
  libpq().PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
  if (libpq().PQstatus(conn_) != CONNECTION_OK) {
    // The message belongs to conn_, so it must be copied into err before close frees it.
    store_error err = failed_check("connect to", std::string(database_name),
                                   first_line(libpq().PQerrorMessage(conn_)));
    close();
    return err;
  }
  // If preparing fails, the error is returned but the connection stays open, and statements are
  // then sent as text.
  return prepare_now();
}

void db_connection::close() {
  if (conn_ != nullptr) libpq().PQfinish(conn_);
  conn_ = nullptr;
}

bool db_connection::is_open() const {
  return conn_ != nullptr && libpq().PQstatus(conn_) == CONNECTION_OK;
}

bool db_connection::lost() const {
  // PQstatus reports what libpq last noticed and does not probe the server, so a dead connection
  // shows only after a call on it has failed.
  return conn_ == nullptr || libpq().PQstatus(conn_) != CONNECTION_OK;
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

// Accepts null for a call that gave no result, and then uses the connection's message. It does not
// free result: the caller clears it afterwards, as the error fields live inside it.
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

// Takes ownership of raw on both paths: cleared here on failure, held by the sql_result on
// success.
sql_result db_connection::result_of(PGresult* raw, store_error& err) {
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
    err = failed_check("use", std::string(database_name), "no connection to the server");
    return {};
  }
  return result_of(libpq().PQexecParams(conn_, sql, values.count(), values.types(), values.values(),
                                        values.lengths(), values.formats(), 1),
                   err);
}

sql_result db_connection::run(const statement& s, const sql_values& values, store_error& err) {
  // Until the list is prepared on this connection, the same SQL goes out as text with its
  // parameter types. The prepared call sends no types, as PREPARE has already fixed them.
  if (!are_prepared_) return run(s.sql.c_str(), values, err);
  err = {};
  sqlstate_.clear();
  return result_of(libpq().PQexecPrepared(conn_, s.name, values.count(), values.values(),
                                          values.lengths(), values.formats(), 1),
                   err);
}

store_error db_connection::run(const statement& s, const sql_values& values) {
  store_error err;
  run(s, values, err);
  return err;
}

sql_result db_connection::start(const statement& s, const sql_values& values, store_error& err) {
  if (conn_ == nullptr) {
    if ((err = open())) return {};
    return run(s, values, err);
  }
  sql_result result = run(s, values, err);
  // An SQL error leaves the connection up and is returned as it is. Only a lost connection leads
  // to a second try, and there is just one.
  if (!err || !lost()) return result;
  if ((err = open())) return {};
  return run(s, values, err);
}

store_error db_connection::prepare(const std::vector<const statement*>& statements) {
  // Keeps the pointers, not copies, so the statements must outlive their use by this connection.
  // The list is stored even if preparing fails, so a later open tries again.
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
    // A statement with types "int4, bytea" gets " (int4, bytea)" after its name; without types the
    // parentheses must go too, since SQL does not accept an empty pair.
    if (*s->types != '\0') script += std::string(" (") + s->types + ")";
    script += " AS " + s->sql + ";\n";
  }
  store_error err = run_script(script.c_str());
  // One flag covers the whole list, so a single failed PREPARE makes every statement run as text.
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
  if (conn_ == nullptr)
    return failed_check("use", std::string(database_name), "no connection to the server");
  // PQexec stops at the first statement that fails and returns the last result it got, so one
  // check covers the script.
  PGresult* raw = libpq().PQexec(conn_, sql);
  store_error err;
  if (raw == nullptr || !statement_succeeded(raw)) err = failure(raw);
  if (raw != nullptr) libpq().PQclear(raw);
  return err;
}

store_error db_connection::start_script(const char* sql) {
  if (conn_ == nullptr) {
    if (store_error err = open()) return err;
    return run_script(sql);
  }
  // A retry sends the whole script again from its first statement.
  store_error err = run_script(sql);
  if (!err || !lost()) return err;
  if ((err = open())) return err;
  return run_script(sql);
}

sql_result db_connection::start(const char* sql, const sql_values& values, store_error& err) {
  if (conn_ == nullptr) {
    if ((err = open())) return {};
    return run(sql, values, err);
  }
  sql_result result = run(sql, values, err);
  if (!err || !lost()) return result;
  if ((err = open())) return {};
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

sql_result db_connection::receive(store_error& err) {
  err = {};
  sql_result result;
  bool first = true;
  // The loop must run until null: libpq refuses a new command while results are still pending.
  while (PGresult* raw = libpq().PQgetResult(conn_)) {  // the statement's result, then none
    if (first) {
      result = result_of(raw, err);
      first = false;
    } else {
      libpq().PQclear(raw);
    }
  }
  // No result at all means the connection failed, not the statement.
  if (first) err = failure(nullptr);
  return result;
}

store_error db_connection::copy_data(std::string_view bytes) {
  // The length is passed as an int, so a piece must stay under 2 GiB; a row may be split between
  // pieces.
  if (libpq().PQputCopyData(conn_, bytes.data(), static_cast<int>(bytes.size())) != 1)
    return failure(nullptr);
  return {};
}

store_error db_connection::end_copy() {
  // A null message ends the copy normally; a text here would make the server abort it.
  if (libpq().PQputCopyEnd(conn_, nullptr) != 1) return failure(nullptr);
  store_error err;
  while (PGresult* raw = libpq().PQgetResult(conn_)) {
    // The server's verdict on the copied rows arrives only now. The first error is kept while the
    // remaining results are drained.
    if (!err && !statement_succeeded(raw)) err = failure(raw);
    libpq().PQclear(raw);
  }
  return err;
}

}  // namespace quendavor
