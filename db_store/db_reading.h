// The readings of the database store. The whole accounts (the list) through a cursor in one
// read-only transaction, fetched a batch at a time; a number's or a name's records in one
// statement whose rows come one at a time (libpq's single-row mode), so a reading of a few rows
// is one round trip. Neither holds more than a batch in memory whatever the table holds, nor
// locks a row: no clerk's change waits on a reading, however slowly it is shown.
#pragma once

#include <string>

#include "db_store/connection.h"
#include "store/account_store.h"

namespace quendavor {

class db_store;

// A reading the store can end before its last row, when another operation needs the
// connection: it then says it was cut short.
class db_reading : public record_cursor {
 public:
  virtual void cut_short() = 0;
};

class db_cursor : public db_reading {
 public:
  explicit db_cursor(db_store& store);
  db_cursor(const db_cursor&) = delete;
  db_cursor& operator=(const db_cursor&) = delete;
  ~db_cursor() override { finish(); }

  // Begins the reading of the rows that from (a FROM clause, with its order) selects, with
  // values: its snapshot is taken now, its columns chosen by the first next.
  [[nodiscard]] store_error open(const std::string& from, const sql_values& values);
  bool next(account_record& into, field_set wanted) override;
  const store_error& error() const override { return error_; }
  void cut_short() override;

 private:
  bool declare(field_set wanted);
  void fetch();
  void finish();

  db_store& store_;
  db_connection& db_;
  std::string from_;
  sql_values values_;
  bool declared_ = false;
  field_set columns_ = 0;
  bool in_transaction_ = false;
  bool asked_ahead_ = false;  // a FETCH was sent, its rows not yet received
  bool done_ = false;
  sql_result batch_;
  int row_ = 0;
  store_error error_;
};

class db_rows : public db_reading {
 public:
  explicit db_rows(db_store& store);
  db_rows(const db_rows&) = delete;
  db_rows& operator=(const db_rows&) = delete;
  ~db_rows() override { finish(); }

  // The rows that select (of every account column, in order) selects with values.
  void open(const statement& select, const sql_values& values);
  bool next(account_record& into, field_set wanted) override;
  const store_error& error() const override { return error_; }
  void cut_short() override;

 private:
  void finish();

  db_store& store_;
  db_connection& db_;
  const statement* select_ = nullptr;
  sql_values values_;
  bool sent_ = false;
  bool streaming_ = false;
  bool given_any_ = false;
  field_set columns_ = 0;
  store_error error_;
};

}  // namespace quendavor
