// An account's history from the journal table: its entries, and those of every account, read
// in one read-only snapshot for every pass a history makes, with the account's rows as they
// stand in that snapshot.
#pragma once

#include <functional>
#include <string_view>

#include "db_store/connection.h"
#include "db_store/db_journal_read.h"
#include "db_store/transaction.h"
#include "journal/entry_reader.h"

namespace quendavor {

// Where an entry's own text goes: a piece at a time, then its end.
class entry_text {
 public:
  virtual ~entry_text() = default;
  virtual void piece(std::string_view bytes) = 0;
  virtual void end() = 0;
};

class db_history {
 public:
  db_history(db_connection& db, int account) : db_(db), account_(account), snapshot_(db) {}

  // Takes the snapshot. Empty when the journal can be read.
  [[nodiscard]] store_error open();
  // Hands each of the account's lines as they are now to line, in order.
  [[nodiscard]] store_error rows_now(const std::function<void(std::string_view)>& line);
  // Reads each entry that may concern the account, in order, sink hearing what it holds, and
  // hands it to took; when took says it concerns the account and text is set, the entry's own
  // text goes to text, a piece at a time.
  [[nodiscard]] store_error through(entry_sink& sink,
                                    const std::function<bool(const entry_read&)>& took,
                                    entry_text* text);

 private:
  db_connection& db_;
  int account_;
  read_snapshot snapshot_;
};

}  // namespace quendavor
