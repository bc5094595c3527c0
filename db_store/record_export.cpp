// The export: the accounts and the damaged stretches read in one snapshot, in the order of their
// positions, through one cursor, written as the record file.
#include "db_store/export_file.h"
#include "db_store/exported_rows.h"
#include "db_store/transaction.h"
#include "db_store/transfer.h"

namespace quendavor {
namespace {

constexpr int batch_rows = 1000;

// The cursor of the export's transaction, read a batch at a time, each batch asked for before
// the one in hand is written, so the server reads the next while the export writes.
class export_cursor {
 public:
  explicit export_cursor(db_connection& db) : db_(db) {}
  // A batch still asked for is taken, so the connection can be used again.
  ~export_cursor() {
    store_error ignored;
    if (asked_) db_.receive(ignored);
  }
  export_cursor(const export_cursor&) = delete;
  export_cursor& operator=(const export_cursor&) = delete;

  store_error open(const std::string& select) {
    const std::string declare = "DECLARE quendavor_export NO SCROLL CURSOR FOR " + select;
    if (store_error err = db_.run(declare.c_str())) return err;
    return ask();
  }
  // The next batch; none at the end.
  sql_result next(store_error& err) {
    if (!asked_) return {};
    asked_ = false;
    sql_result batch = db_.receive(err);
    if (!err && batch.rows() == batch_rows) err = ask();
    return batch;
  }

 private:
  store_error ask() {
    static const std::string fetch =
        "FETCH FORWARD " + std::to_string(batch_rows) + " FROM quendavor_export";
    store_error err = db_.send(fetch.c_str());
    asked_ = !err;
    return err;
  }

  db_connection& db_;
  bool asked_ = false;
};

}  // namespace

store_error export_records(db_connection& db, const std::string& path, transfer_counts& counts,
                           const progress_report& told) {
  counts = {};
  export_file out(path);
  if (store_error err = out.open()) return err;
  // One snapshot for both tables.
  read_snapshot reading(db);
  store_error err = reading.open();
  if (err) return err;
  imported_file_edges edges;
  if ((err = read_imported_file(db, edges))) return err;
  std::int64_t total = 0;
  if (told && (err = count_every_row(db, total))) return err;
  export_cursor rows(db);
  if ((err = rows.open(every_row_select()))) return err;
  row_writer writer(edges.last_position);
  writer.wrote(edges.leading_space);
  out.put(edges.leading_space);
  std::string bytes;
  for (;;) {
    sql_result batch = rows.next(err);
    if (err) return err;
    if (batch.rows() == 0) break;
    bytes.clear();
    for (int row = 0; row < batch.rows(); ++row) {
      if (writer.any(bytes, batch, row)) {
        ++counts.damaged;
      } else {
        ++counts.records;
      }
    }
    out.put(bytes);
    long done = counts.records + counts.damaged;
    if (told) told({.rows = done, .done = done, .total = total});
  }
  if ((err = out.commit())) counts = {};
  return err;
}

}  // namespace quendavor
