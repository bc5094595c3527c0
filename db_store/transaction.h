// A transaction of the tools that move a record file in and check the journal (the screens'
// changes go through change_call): begun, committed or dropped. A commit whose answer is lost
// is said to be unknown, for whoever runs the tool to look.
#pragma once

#include <string>

#include "db_store/connection.h"

namespace quendavor {

class db_transaction {
 public:
  explicit db_transaction(db_connection& db) : db_(db) {}
  db_transaction(const db_transaction&) = delete;
  db_transaction& operator=(const db_transaction&) = delete;
  ~db_transaction() { rollback(); }

  // Begins, connecting again first if the server was lost since the last operation.
  [[nodiscard]] store_error begin();
  // Commits. Empty when the change is saved; otherwise it was not, and the error says why.
  [[nodiscard]] store_error commit();
  // Drops the transaction, if it is still open.
  void rollback();

 private:
  db_connection& db_;
  bool open_ = false;
};

// A read-only transaction of one snapshot, for readings that must agree with one another;
// rolled back when it goes.
class read_snapshot {
 public:
  explicit read_snapshot(db_connection& db) : db_(db) {}
  read_snapshot(const read_snapshot&) = delete;
  read_snapshot& operator=(const read_snapshot&) = delete;
  ~read_snapshot();
  [[nodiscard]] store_error open();

 private:
  db_connection& db_;
  bool open_ = false;
};

}  // namespace quendavor
