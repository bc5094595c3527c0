// One connection to the PostgreSQL server, through libpq. Every statement is SQL text fixed in
// the program, its values sent apart from it as binary parameters (never spliced into the
// text), its rows read back in binary, so a word's bytes and a real's bits arrive exactly as
// they were sent. What fails is a store_error whose reason is the server's (or libpq's) own.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/store_error.h"

namespace quendavor {

// What the store's errors name as their place.
inline constexpr std::string_view database_name = "the database";

// The values of a statement's parameters, $1, $2, ... in order, each of a fixed type.
class sql_values {
 public:
  sql_values& int4(int value);
  sql_values& int8(std::int64_t value);
  sql_values& float4(float value);
  sql_values& float8(double value);
  sql_values& bytes(std::string_view value);  // bytea
  sql_values& text(std::string_view value);   // text
  sql_values& null_int4();
  sql_values& null_int8();
  sql_values& null_text();

  int count() const { return static_cast<int>(types_.size()); }
  const Oid* types() const { return types_.data(); }
  // The pointers libpq reads; valid until the next value is added.
  const char* const* values() const;
  const int* lengths() const { return lengths_.data(); }
  const int* formats() const { return formats_.data(); }

 private:
  void add(Oid type, std::string data, bool null = false);

  std::vector<Oid> types_;
  std::vector<std::string> data_;
  std::vector<bool> nulls_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
  mutable std::vector<const char*> pointers_;
};

// The rows of a statement, in binary; empty when it failed.
class sql_result {
 public:
  sql_result() = default;
  explicit sql_result(PGresult* result);

  int rows() const;
  bool is_null(int row, int column) const;
  int int4(int row, int column) const;
  std::int64_t int8(int row, int column) const;
  float float4(int row, int column) const;
  double float8(int row, int column) const;
  bool boolean(int row, int column) const;
  // A bytea or text value's bytes, valid while the result lives.
  std::string_view bytes(int row, int column) const;

 private:
  std::shared_ptr<PGresult> result_;
};

// A statement of the program's own: its name when prepared, its text, and its parameters'
// types as SQL names them ("int4, bytea"; empty for none).
struct statement {
  const char* name;
  std::string sql;
  const char* types;
};

class db_connection {
 public:
  // conninfo: a libpq connection string (key=value or a URI).
  explicit db_connection(std::string conninfo) : conninfo_(std::move(conninfo)) {}
  db_connection(const db_connection&) = delete;
  db_connection& operator=(const db_connection&) = delete;
  ~db_connection() { close(); }

  // Connects, or connects again after the server was lost. Empty when connected.
  [[nodiscard]] store_error open();
  void close();
  bool is_open() const;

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

  // The first statement of an operation: when the connection turns out lost (the server
  // restarted since the last operation), it is made again and the statement sent once more.
  // For a statement that changes nothing, or the first of a transaction.
  sql_result start(const char* sql, const sql_values& values, store_error& err);
  [[nodiscard]] store_error start(const char* sql, const sql_values& values = {});

  // Whether the last failure was the connection's, not the statement's.
  bool lost() const;
  // The SQLSTATE of the last failed statement ("40001"), empty when none was given.
  const std::string& sqlstate() const { return sqlstate_; }

  // Sends a statement without parameters and returns at once (empty when sent); receive then
  // gives its rows. Nothing else may be sent in between.
  [[nodiscard]] store_error send(const char* sql);
  sql_result receive(store_error& err);

  // Sends bytes to a COPY ... FROM STDIN in progress, and ends it.
  [[nodiscard]] store_error copy_data(std::string_view bytes);
  [[nodiscard]] store_error end_copy();

  // The role the connection logged in as, the database it reached, and the process of the
  // server that serves it.
  std::string user() const;
  std::string database() const;
  int backend_pid() const;

 private:
  store_error failure(PGresult* result);

  sql_result result_of(PGresult* raw, store_error& err);
  [[nodiscard]] store_error prepare_now();

  std::string conninfo_;
  PGconn* conn_ = nullptr;
  std::string sqlstate_;
  std::vector<const statement*> prepared_;
  bool are_prepared_ = false;  // on this connection
};

// The first line of libpq's or the server's message.
std::string first_line(const char* message);

}  // namespace quendavor
