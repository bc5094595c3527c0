/*
 * Turns query rows back into file bytes, appended to the caller's string. row_writer remembers
 * between rows whether the output ends in a newline, so rows must be passed in the order they are
 * written, after any leading space is reported through wrote. read_imported_file supplies that
 * space and the last position for the constructor.
 */
#include "db_store/exported_rows.h"

#include "db_store/account_rows.h"
#include "records/record_line.h"

namespace quendavor {

std::string account_row_columns() {
  return std::string("position, ") + account_columns + ", kept_text, space_after";
}
const char* const damaged_row_columns = "position, text, space_after";

void row_writer::wrote(std::string_view bytes) {
  if (!bytes.empty()) ends_in_newline_ = bytes.back() == '\n';
}

void row_writer::start(std::string& out, std::int64_t position) {
  // With last_position 12 and no newline after row 12, row 13 gets one first; rows up to 12 are
  // joined as stored.
  if (!ends_in_newline_ && position > last_position_) out += '\n';
}

void row_writer::space(std::string& out, const sql_result& rows, int row, int column,
                       const char* usual) {
  // Null means no space was kept; a stored empty string is not null and adds nothing.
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
    // The newline is dropped here because space writes it, or the kept space in its place.
    out.pop_back();
  } else {
    out += rows.bytes(row, kept_text);
  }
  if (out.size() > at) ends_in_newline_ = out.back() == '\n';
  space(out, rows, row, kept_text + 1, "\n");
}

void row_writer::damaged(std::string& out, const sql_result& rows, int row) {
  start(out, rows.int8(row, 0));
  std::string_view text = rows.bytes(row, 1);
  out += text;
  wrote(text);
  space(out, rows, row, 2, "");
}

store_error read_imported_file(db_connection& db, imported_file_edges& edges) {
  edges = {};
  store_error err;
  sql_result row =
      db.run("SELECT last_position, leading_space FROM quendavor.imported_file LIMIT 1", {}, err);
  if (err || row.rows() == 0) return err;
  edges.last_position = row.int8(0, 0);
  if (!row.is_null(0, 1)) edges.leading_space = row.bytes(0, 1);
  return {};
}

}  // namespace quendavor
