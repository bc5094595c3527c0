/*
 * Wraps BEGIN, COMMIT and ROLLBACK around a connection, with a flag that says whether a
 * transaction is open. Beginning again drops one still open, and no ROLLBACK is sent once the
 * server is lost.
 */
#include "db_store/transaction.h"

namespace quendavor {

store_error db_transaction::begin() {
  rollback();
  store_error err = db_.start("BEGIN");
  open_ = !err;
  return err;
}

store_error db_transaction::commit() {
  if (!open_) return failed_check("commit", std::string(database_name), "no change was begun");
  store_error err = db_.run("COMMIT");
  // Cleared whatever the outcome, so the destructor sends no second ROLLBACK.
  open_ = false;
  if (!err) return {};
  // The server answered, so the failure is certain.
  if (!db_.lost()) {
    (void)db_.run("ROLLBACK");
    return err;
  }
  return failed_check("commit", std::string(database_name),
                      err.why +
                          "; the server was lost as the change was committed, and whether "
                          "it was saved is not known");
}

void db_transaction::rollback() {
  if (!open_) return;
  open_ = false;
  if (!db_.lost()) (void)db_.run("ROLLBACK");
}

read_snapshot::~read_snapshot() {
  if (open_ && !db_.lost()) (void)db_.run("ROLLBACK");
}

store_error read_snapshot::open() {
  store_error err = db_.start("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  open_ = !err;
  return err;
}

}  // namespace quendavor
