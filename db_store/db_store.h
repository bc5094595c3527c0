// The accounts in a PostgreSQL database, behind the store interface, for clerks on many
// machines at once. No transaction is open while the program waits for the clerk: a reading
// runs in one read-only transaction through a cursor, fetched a batch at a time; a change reads
// the account's rows in one statement, asks, then sends the lines the answers make of them to
// the store's function of its kind, which in one transaction locks the account, checks its rows
// are still those read, writes them and the journal's entry (the clerk, the time, the digests
// the server's own). Rows changed meanwhile are read again and the answers applied to them. Each
// change carries a key, so that one whose answer is lost is settled by the key, never sent
// twice. A connection lost between operations is waited for (bounded) and made again.
#pragma once

#include <string>

#include "db_store/connection.h"
#include "store/account_store.h"

namespace quendavor {

class db_reading;

class db_store : public account_store {
 public:
  // conninfo: a libpq connection string. The store meets no damaged line (they are rows of
  // their own) and waits on no folder; listener (if any) hears of an account changed outside
  // the program, once the journal's marker of it is committed.
  explicit db_store(std::string conninfo, store_listener* listener = nullptr,
                    connection_options options = {});

  // Connects and checks that the database holds this program's schema. Empty when the
  // accounts can be used.
  [[nodiscard]] store_error connect();
  // Why the server the store works on has no synchronous standby (a change saved there is on
  // one machine only), or cannot say whether it has; empty when it has one.
  std::string standby_missing();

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
  // Whether the accounts hold damaged text, as last seen: a change then checks what it makes of
  // it, in a transaction of its own.
  bool holds_damaged_text() const { return holds_damaged_; }
  void found_damaged_text() { holds_damaged_ = true; }

  // A reading in progress holds the connection's transaction; any other operation ends it
  // first (the cursor then says it was cut short).
  void reading_began(db_reading* reading);
  void reading_ended(db_reading* reading);
  void end_reading();

 private:
  std::unique_ptr<record_cursor> read(const char* from, const sql_values& values, store_error& err);
  std::unique_ptr<record_cursor> read_few(const statement& select, const sql_values& values);

  db_connection db_;
  store_listener* listener_;
  db_reading* reading_ = nullptr;
  bool holds_damaged_ = false;
  // The role's rights, as asked on the connection rights_seen_on_ names.
  bool may_open_ = false;
  bool may_change_ = false;
  std::string rights_seen_on_;
};

}  // namespace quendavor
