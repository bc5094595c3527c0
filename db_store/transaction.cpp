#include "db_store/transaction.h"

#include "db_store/statements.h"

#include <chrono>
#include <thread>

namespace quendavor {
namespace {

// How long a commit whose answer was lost waits for the server to come back and tell.
constexpr auto longest_wait = std::chrono::seconds(20);
constexpr auto between_tries = std::chrono::milliseconds(200);

}  // namespace

store_error db_transaction::begin() {
  rollback();
  if (store_error err = db_.start("BEGIN")) return err;
  open_ = true;
  store_error err;
  sql_result id = db_.run(statements::transaction_id, {}, err);
  if (err) {
    rollback();
    return err;
  }
  id_ = id.bytes(0, 0);
  return {};
}

store_error db_transaction::commit() {
  if (!open_) return failed_check("commit", std::string(database_name), "no change was begun");
  store_error err = db_.run("COMMIT");
  open_ = false;
  if (!err) return {};
  if (!db_.lost()) {
    (void)db_.run("ROLLBACK");
    return err;
  }
  return ask_how_it_ended(err);
}

// The connection went with the COMMIT sent: the server may have made the change before it
// went. Once it answers again, it says whether the transaction committed.
store_error db_transaction::ask_how_it_ended(const store_error& lost) {
  auto until = std::chrono::steady_clock::now() + longest_wait;
  for (;;) {
    if (!db_.open()) {
      store_error err;
      sql_result status = db_.run("SELECT pg_xact_status($1::xid8)", sql_values().text(id_), err);
      if (!err && !status.is_null(0, 0)) {
        std::string_view said = status.bytes(0, 0);
        if (said == "committed") return {};
        if (said == "aborted") return lost;
      }
      // An id "in the future" is one no record of the server's log holds any more: a server
      // that crashed before the transaction's first write reached its disk never committed it.
      if (err && db_.sqlstate() == "22023") return lost;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(between_tries);
  }
  return failed_check("commit", std::string(database_name),
                      lost.why +
                          "; the server was lost as the change was committed, and could not "
                          "tell whether it was saved (quendavor-journal history shows it if so)");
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
