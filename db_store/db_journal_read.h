// The journal table read back, an entry at a time and each entry a piece at a time: a cursor,
// in the transaction the caller has open, over the pieces of the entries a selection gives in
// seq order, fetched a batch at a time, so that neither the journal nor one entry is ever held
// whole. Each entry comes with its row's own columns.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "db_store/connection.h"
#include "journal/entry_reader.h"

namespace quendavor {

// The columns of an entry's row.
struct journal_row {
  long seq = 0;
  std::optional<int> account{};
  std::string op{};
  long of = 0;
  std::optional<std::string> rows_before{}, rows_after{};
  std::string digest{};
  int format = 2;                     // 3: written by the store's own functions
  std::optional<std::string> prev{};  // the digest it chains to (format 3)
  std::optional<std::string> key{};   // a change's key, in hex (format 3)
  // The rows of the account as the journal left them before this entry: as its entry before
  // this one did (the found of a marker), since the last marker of every account (an import),
  // else as that import did; for a selection that gives it.
  std::optional<std::string> account_left{};
  // For format 3: the digest of the entry it should chain to (its account's entry before it
  // since the last marker of every account, else that marker; for a marker of every account,
  // the entry before it); for a selection that gives it.
  std::optional<std::string> chained_to{};

  // How the entry's text is to be read.
  entry_digests digests() const {
    return format == 3 ? entry_digests::by_the_server : entry_digests::of_account_rows;
  }
};

// The selection of the entries whose rows where picks (the program's own SQL on the journal's
// columns, with its values as $1, $2, ...), with their pieces, for a journal_reading.
std::string entries_where(const char* where);
// The selection of every entry, with each one's account_left and chained_to; its values, $1 and
// $2, are the digests of no rows of format 2 and 3.
std::string every_entry();

// Calls row(rows, k) for each row of what select (the program's own SQL) gives with values,
// through a cursor of the name given, in the transaction the caller has open, a batch at a time.
[[nodiscard]] store_error each_row(db_connection& db, const char* cursor, const std::string& select,
                                   const sql_values& values,
                                   const std::function<void(const sql_result&, int)>& row);

class journal_reading : public piece_source {
 public:
  // cursor: a name of the program's own, for the cursor; closed when the reading goes.
  journal_reading(db_connection& db, const char* cursor) : db_(db), cursor_(cursor) {}
  journal_reading(const journal_reading&) = delete;
  journal_reading& operator=(const journal_reading&) = delete;
  ~journal_reading() override;

  // Begins the reading of what selection gives (see above), with values.
  [[nodiscard]] store_error open(const std::string& selection, const sql_values& values = {});
  // Moves to the next entry (what is left of the one before is passed over); false at the end,
  // or when reading failed (error() then says why).
  bool next_entry();
  // The current entry's row.
  const journal_row& row() const { return row_; }
  // The current entry's text, a piece at a time; a piece is valid until the next call.
  bool next(std::string_view& piece) override;
  const store_error& error() const { return err_; }

 private:
  bool have_row();
  long seq_at(int row) const { return static_cast<long>(batch_.int8(row, 0)); }

  db_connection& db_;
  const char* cursor_;
  bool open_ = false;
  std::string fetch_;
  sql_result batch_;
  int at_ = 0;
  bool done_ = false;
  bool in_entry_ = false;
  bool given_ = false;  // the piece at at_ was handed out
  journal_row row_;
  store_error err_;
};

}  // namespace quendavor
