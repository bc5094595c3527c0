// The accounts in a PostgreSQL database, behind the store interface, for clerks on many
// machines at once. No transaction is open while the program waits for the clerk: a reading
// runs in one read-only transaction through a cursor, fetched a batch at a time; a change reads
// the account's rows in one statement, asks, then applies the answers in one short transaction
// that locks those rows (FOR UPDATE), checks they are still those the clerk was asked about,
// writes them and the journal's entry, and commits. An opening takes a lock on its number for
// its transaction, so two clerks cannot open one number. A connection lost between operations
// is made again by the next one.
#pragma once

#include <string>

#include "db_store/connection.h"
#include "store/account_store.h"

namespace quendavor {

class db_cursor;

class db_store : public account_store {
 public:
  // conninfo: a libpq connection string. The store meets no damaged line (they are rows of
  // their own) and waits on no folder; listener (if any) hears of an account changed outside
  // the program, once the journal's marker of it is committed.
  explicit db_store(std::string conninfo, store_listener* listener = nullptr);

  // Connects and checks that the database holds this program's schema. Empty when the
  // accounts can be used.
  [[nodiscard]] store_error connect();

  std::string_view kept_in() const override { return database_name; }
  [[nodiscard]] store_error check_can_change(bool opening) override;
  [[nodiscard]] std::unique_ptr<record_cursor> read_all(store_error& err) override;
  [[nodiscard]] std::unique_ptr<record_cursor> find_number(int acc_no, store_error& err) override;
  [[nodiscard]] std::unique_ptr<record_cursor> find_name(std::string_view name,
                                                         store_error& err) override;
  [[nodiscard]] std::unique_ptr<account_change> change(int acc_no, store_error& err) override;
  [[nodiscard]] std::unique_ptr<account_opening> opening(store_error& err) override;
  [[nodiscard]] store_error remove(int acc_no, int& removed, bool& opened) override;

  db_connection& connection() { return db_; }
  // Tells the listener of an outside change the journal marked.
  void marked_outside_change();

  // A reading in progress holds the connection's transaction; any other operation ends it
  // first (the cursor then says it was cut short).
  void reading_began(db_cursor* cursor);
  void reading_ended(db_cursor* cursor);
  void end_reading();

 private:
  std::unique_ptr<record_cursor> read(const char* from, const sql_values& values, store_error& err);

  db_connection db_;
  store_listener* listener_;
  db_cursor* reading_ = nullptr;
};

}  // namespace quendavor
