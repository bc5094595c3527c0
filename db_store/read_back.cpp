#include "db_store/read_back.h"

#include <algorithm>

#include "db_store/exported_rows.h"
#include "db_store/statements.h"
#include "records/damaged_reach.h"
#include "records/number_grammar.h"
#include "records/record_fields.h"

namespace quendavor {
namespace {

const std::string database(database_name);

// The rows from a position on, as an export writes them, a batch of each table at a time.
class rows_in_order {
 public:
  // batch: how many rows of each table to fetch at a time.
  rows_in_order(db_connection& db, std::int64_t from, std::int64_t last_position, int batch)
      : db_(db), writer_(last_position), batch_size_(batch), from_{from, from} {}

  // Appends the next row's bytes to out; false at the end, or on an error (err).
  bool next(std::string& out, std::int64_t& position, bool& damaged, store_error& err) {
    for (int t = 0; t < 2; ++t) {
      if (row_[t] < batch_[t].rows() || done_[t]) continue;
      batch_[t] = db_.run(t == 0 ? statements::account_rows_from : statements::damaged_rows_from,
                          sql_values().int8(from_[t]).int4(batch_size_), err);
      if (err) return false;
      row_[t] = 0;
      done_[t] = batch_[t].rows() < batch_size_;
    }
    bool has[2] = {row_[0] < batch_[0].rows(), row_[1] < batch_[1].rows()};
    if (!has[0] && !has[1]) return false;
    int t = has[0] && (!has[1] || batch_[0].int8(row_[0], 0) < batch_[1].int8(row_[1], 0)) ? 0 : 1;
    position = batch_[t].int8(row_[t], 0);
    damaged = t == 1;
    if (damaged) {
      writer_.damaged(out, batch_[t], row_[t]);
    } else {
      writer_.account(out, batch_[t], row_[t]);
    }
    ++row_[t];
    from_[t] = position + 1;
    return true;
  }

 private:
  db_connection& db_;
  row_writer writer_;
  int batch_size_;
  std::int64_t from_[2];
  sql_result batch_[2];
  int row_[2] = {0, 0};
  bool done_[2] = {false, false};
};

store_error refused_on_line(db_connection& db, std::int64_t damaged_at, const std::string& what) {
  store_error err;
  sql_result line = db.run(statements::line_of_row, sql_values().int8(damaged_at), err);
  if (err) return err;
  return failed_check("change", database,
                      "line " + std::to_string(line.int8(0, 0)) +
                          " of the accounts is damaged, and this change would " + what +
                          "; quendavor-db check shows the line");
}

}  // namespace

store_error check_read_back(db_connection& db, const std::string& line, std::int64_t at,
                            const char* refusal) {
  store_error err;
  sql_result before = db.run(statements::damaged_before, sql_values().int8(at), err);
  if (err || before.rows() == 0) return err;
  std::string text;
  for (int row = 0; row < before.rows(); ++row) text += before.bytes(row, 0);
  if (text.back() != '\n') text += '\n';  // as an export ends a damaged last line
  if (reads_back_as_its_own(text, line + '\n')) return {};
  return failed_check("check", database, refusal);
}

store_error check_removal_joins_nothing(db_connection& db,
                                        const std::vector<std::int64_t>& positions) {
  store_error err;
  auto removed = [&positions](std::int64_t at) {
    return std::binary_search(positions.begin(), positions.end(), at);
  };
  for (std::int64_t position : positions) {
    // The row that will follow it, and the one that will come before (only their kinds and
    // ends matter, not the bytes).
    rows_in_order after(db, position + 1, 0, 4);
    std::string bytes;
    std::int64_t next = 0;
    bool damaged = false;
    do {
      if (!after.next(bytes, next, damaged, err)) return err;
    } while (removed(next));
    if (!damaged) continue;
    std::int64_t before = position;
    sql_result row;
    do {
      row = db.run(statements::row_before, sql_values().int8(before), err);
      if (err) return err;
      if (row.rows() == 0) break;
      before = row.int8(0, 0);
    } while (removed(before));
    if (row.rows() == 0 || row.boolean(0, 2)) continue;
    return refused_on_line(db, next, "join it, in an export, to the text before it");
  }
  return {};
}

store_error check_damaged_text_near(db_connection& db, std::int64_t position) {
  store_error err;
  std::int64_t last = -1;  // read when there is a stretch to read again
  // Each damaged stretch before the place, nearest first, that what follows it decides, until
  // one whose reach ends before the place: those before it reach less far.
  std::int64_t before = position;
  for (;;) {
    sql_result stretch =
        db.run(statements::damaged_reading_on_before, sql_values().int8(before), err);
    if (err || stretch.rows() == 0) return err;
    const std::int64_t at = stretch.int8(0, 0);
    // Every account row writes at least a byte for each of its fields: so many between are
    // past the reach, without reading them.
    constexpr int past_the_reach = static_cast<int>(damaged_reach / field_count) + 1;
    sql_result between = db.run(statements::accounts_between,
                                sql_values().int8(at).int8(position).int4(past_the_reach), err);
    if (err) return err;
    if (between.int4(0, 0) >= past_the_reach) return {};
    std::string_view text = stretch.bytes(0, 1);
    std::size_t record_start = 0;
    while (record_start < text.size() && is_space(static_cast<unsigned char>(text[record_start]))) {
      ++record_start;
    }
    if (last < 0) {
      sql_result imported = db.run(statements::imported_last_position, {}, err);
      if (err) return err;
      last = imported.int8(0, 0);
    }
    // Its reach as an export now writes it, from its record's first byte.
    rows_in_order rows(db, at, last, 256);
    std::string window;
    std::int64_t next = 0;
    bool damaged = false;
    bool place_seen = false, at_end = false;
    while (window.size() <= damaged_reach + record_start) {
      std::size_t before_row = window.size();
      if (!rows.next(window, next, damaged, err)) {
        if (err) return err;
        at_end = true;
        break;
      }
      if (!place_seen && next >= position) {
        place_seen = true;
        if (before_row >= damaged_reach + record_start) return {};  // beyond its reach
      }
    }
    if (!place_seen && (!at_end || window.size() >= damaged_reach + record_start)) {
      return {};  // the reach ends before the place
    }
    std::string_view reach = std::string_view(window).substr(record_start);
    bool whole = at_end && reach.size() <= damaged_reach;
    if (reads_as_record(reach.substr(0, damaged_reach), whole)) {
      return refused_on_line(db, at, "make it read, in an export, as part of an account");
    }
    before = at;
  }
}

}  // namespace quendavor
