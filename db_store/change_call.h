// A change sent to the server exactly once. Every change carries a key the program draws (128
// random bits), which the store's function writes into the change's journal entry, in the same
// transaction. When the answer is lost with the connection (the server died, a failover, a
// deadline passed), the change is never sent again: the key is looked up on the node that
// takes writes, once the session that sent it is surely gone, and there decides. Present (and
// held by the synchronous standby), the change was saved; absent, it was not.
#pragma once

#include <string>

#include "db_store/connection.h"

namespace quendavor {

class change_call {
 public:
  // Draws the change's key.
  explicit change_call(db_connection& db);

  // The key, 16 bytes, as a statement's value.
  const std::string& key() const { return key_; }

  // Runs the store function statement s with values (the key among them), in a transaction of
  // its own. Empty when the change was saved: rows then hold the function's answer, or, when
  // the answer was lost and the key found the change, saved_by_key is set (and rows are
  // empty). Otherwise nothing was saved, and the error says why; the server's refusals keep
  // their SQLSTATE in the connection.
  [[nodiscard]] store_error run(const statement& s, const sql_values& values, sql_result& rows,
                                bool& saved_by_key);

  // The same for a change made of several statements: begin opens its transaction (connecting
  // again first, waiting, if the server was lost); commit ends it, with the answer settled by
  // the key if it is lost.
  [[nodiscard]] store_error begin();
  [[nodiscard]] store_error commit(bool& saved_by_key);
  // Drops the transaction begun, if it is still open.
  void rollback();
  ~change_call() { rollback(); }

  change_call(const change_call&) = delete;
  change_call& operator=(const change_call&) = delete;

 private:
  // Before anything is sent: the connection made again if it is gone.
  [[nodiscard]] store_error ready();
  // The answer to what was sent went with the connection (lost says how).
  [[nodiscard]] store_error settle(const store_error& lost, bool& saved_by_key);

  db_connection& db_;
  std::string key_;
  server_identity sent_to_;
  int sent_by_ = 0;  // the server process that had the change, and when it started
  std::string sent_by_started_;
  bool in_transaction_ = false;
};

// Makes a key: 16 bytes from the system's random source.
std::string new_change_key();

}  // namespace quendavor
