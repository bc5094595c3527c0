/*
 * Turns rows of the two tables back into the bytes of a record file. The queries fix an order of
 * columns that row_writer reads by index, so the two must change together. The writer carries one
 * thing from row to row, whether the text so far ends in a newline, so rows must be given to one
 * writer in order of position.
 */
#include "db_store/exported_rows.h"

#include "db_store/account_rows.h"
#include "records/record_line.h"

namespace quendavor {

std::string account_row_columns() {
  return std::string("position, ") + account_columns + ", kept_text, space_after";
}
const char* const damaged_row_columns = "position, text, space_after";

namespace {

// Where every_row_select() has a damaged stretch's text.
constexpr int any_text_column = 1 + account_column_count + 2;

}  // namespace

std::string every_row_select() {
  std::string nulls;
  // The two halves of a UNION need the same number of columns, so nulls fill the account's.
  for (int i = 0; i < account_column_count; ++i) nulls += "NULL, ";
  return "SELECT " + account_row_columns() + ", NULL::bytea FROM quendavor.accounts UNION ALL " +
         "SELECT position, " + nulls + "NULL, space_after, text FROM quendavor.damaged " +
         "ORDER BY position";
}

void row_writer::wrote(std::string_view bytes) {
  // Empty bytes change nothing: the end of the text is still what was written before.
  if (!bytes.empty()) ends_in_newline_ = bytes.back() == '\n';
}

void row_writer::start(std::string& out, std::int64_t position) {
  // Rows up to last_position follow each other as the import kept them. With last_position 5, row
  // 6 gets a newline first if row 5 ended without one.
  if (!ends_in_newline_ && position > last_position_) out += '\n';
}

void row_writer::space(std::string& out, const sql_result& rows, int row, int column,
                       const char* usual) {
  // Null means nothing was kept and the usual is written; a kept empty string is written as empty.
  std::string_view written = rows.is_null(row, column) ? usual : rows.bytes(row, column);
  out += written;
  wrote(written);
}

void row_writer::account(std::string& out, const sql_result& rows, int row) {
  start(out, rows.int8(row, 0));
  constexpr int kept_text = 1 + account_column_count;
  std::size_t at = out.size();
  if (rows.is_null(row, kept_text)) {
    account_record record;
    read_account(rows, row, 1, record);
    append_record_line(out, record);
    // Drops the newline append_record_line ends with, as space() writes the row's ending.
    out.pop_back();
  } else {
    out += rows.bytes(row, kept_text);
  }
  // out may hold earlier rows, so its last byte counts only if this row added some.
  if (out.size() > at) ends_in_newline_ = out.back() == '\n';
  space(out, rows, row, kept_text + 1, "\n");
}

void row_writer::damaged(std::string& out, const sql_result& rows, int row) {
  damaged_at(out, rows, row, 1, 2);
}

bool row_writer::any(std::string& out, const sql_result& rows, int row) {
  // Only a damaged stretch has text in this last column.
  if (rows.is_null(row, any_text_column)) {
    account(out, rows, row);
    return false;
  }
  damaged_at(out, rows, row, any_text_column, any_text_column - 1);
  return true;
}

void row_writer::damaged_at(std::string& out, const sql_result& rows, int row, int text,
                            int space_after) {
  start(out, rows.int8(row, 0));
  std::string_view bytes = rows.bytes(row, text);
  out += bytes;
  wrote(bytes);
  space(out, rows, row, space_after, "");
}

store_error read_imported_file(db_connection& db, imported_file_edges& edges) {
  edges = {};
  store_error err;
  sql_result row =
      db.run("SELECT last_position, leading_space FROM quendavor.imported_file LIMIT 1", {}, err);
  // No row means no import was made, and edges stay at their defaults without an error.
  if (err || row.rows() == 0) return err;
  edges.last_position = row.int8(0, 0);
  if (!row.is_null(0, 1)) edges.leading_space = row.bytes(0, 1);
  return {};
}

store_error count_every_row(db_connection& db, std::int64_t& rows) {
  rows = 0;
  store_error err;
  // One statement counts both tables, so the sum belongs to a single moment.
  sql_result row = db.run(
      "SELECT (SELECT count(*) FROM quendavor.accounts) + (SELECT count(*) FROM quendavor.damaged)",
      {}, err);
  if (!err) rows = row.int8(0, 0);
  return err;
}

}  // namespace quendavor
