// The rows as an export writes them: a record in the line format, or as the imported file held
// it where the import kept it so; a damaged stretch byte for byte; then the white space after
// the row where the import kept it, else a record's newline. A row after the imported file's
// last starts on a line of its own. The export and the checks of a change read the same bytes.
#pragma once

#include <cstdint>
#include <string>

#include "db_store/connection.h"

namespace quendavor {

// The columns an account row is read with, and a damaged row.
std::string account_row_columns();
extern const char* const damaged_row_columns;
// Every row, accounts and damaged stretches alike, in the order of their positions: an account
// row's columns (account_row_columns()), then a damaged stretch's text, null for an account; a
// damaged stretch has its position and space_after there, and nulls for the rest.
std::string every_row_select();

// Writes rows in order, each after the one before it.
class row_writer {
 public:
  // last_position: the position of the imported file's last row (0: none).
  explicit row_writer(std::int64_t last_position) : last_position_(last_position) {}
  // Appends to out what an export writes of row row of rows, read with account_row_columns()
  // (an account) or damaged_row_columns.
  void account(std::string& out, const sql_result& rows, int row);
  void damaged(std::string& out, const sql_result& rows, int row);
  // The same for a row read with every_row_select(); true when it is a damaged stretch.
  bool any(std::string& out, const sql_result& rows, int row);
  // Marks out as written so far; for the white space before the first row.
  void wrote(std::string_view bytes);

 private:
  void start(std::string& out, std::int64_t position);
  void space(std::string& out, const sql_result& rows, int row, int column, const char* usual);
  void damaged_at(std::string& out, const sql_result& rows, int row, int text, int space_after);

  std::int64_t last_position_;
  bool ends_in_newline_ = true;
};

// The imported file's last row's position and the white space before its first row, as the
// import left them (none before any import).
struct imported_file_edges {
  std::int64_t last_position = 0;
  std::string leading_space;
};
[[nodiscard]] store_error read_imported_file(db_connection& db, imported_file_edges& edges);

// How many rows an export writes (accounts and damaged stretches), as the transaction sees them.
[[nodiscard]] store_error count_every_row(db_connection& db, std::int64_t& rows);

}  // namespace quendavor
