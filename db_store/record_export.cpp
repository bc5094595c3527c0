// The export: the accounts and the damaged stretches read in one snapshot, merged in the order
// of their positions, written as the record file.
#include "db_store/export_file.h"
#include "db_store/exported_rows.h"
#include "db_store/transaction.h"
#include "db_store/transfer.h"

namespace quendavor {
namespace {

constexpr int batch_rows = 1000;

// A cursor of the export's transaction, fetched a batch at a time.
class export_cursor {
 public:
  export_cursor(db_connection& db, const char* name) : db_(db), name_(name) {}

  store_error open(const std::string& select) {
    const std::string declare = "DECLARE " + name_ + " NO SCROLL CURSOR FOR " + select;
    return db_.run(declare.c_str());
  }
  // Whether a row is in hand (fetching the next batch when need be).
  bool has_row(store_error& err) {
    if (row_ < batch_.rows()) return true;
    if (done_) return false;
    const std::string fetch = "FETCH FORWARD " + std::to_string(batch_rows) + " FROM " + name_;
    batch_ = db_.run(fetch.c_str(), {}, err);
    row_ = 0;
    done_ = err || batch_.rows() < batch_rows;
    return !err && batch_.rows() > 0;
  }
  std::int64_t position() const { return batch_.int8(row_, 0); }
  const sql_result& batch() const { return batch_; }
  int row() const { return row_; }
  void advance() { ++row_; }

 private:
  db_connection& db_;
  std::string name_;
  sql_result batch_;
  int row_ = 0;
  bool done_ = false;
};

}  // namespace

store_error export_records(db_connection& db, const std::string& path, transfer_counts& counts) {
  counts = {};
  export_file out(path);
  if (store_error err = out.open()) return err;
  // One snapshot for both tables.
  read_snapshot reading(db);
  store_error err = reading.open();
  if (err) return err;
  imported_file_edges edges;
  if ((err = read_imported_file(db, edges))) return err;
  export_cursor accounts(db, "quendavor_export_accounts");
  export_cursor damaged(db, "quendavor_export_damaged");
  err = accounts.open("SELECT " + account_row_columns() +
                      " FROM quendavor.accounts ORDER BY position");
  if (!err) {
    err = damaged.open(std::string("SELECT ") + damaged_row_columns +
                       " FROM quendavor.damaged ORDER BY position");
  }
  if (err) return err;
  row_writer rows(edges.last_position);
  rows.wrote(edges.leading_space);
  out.put(edges.leading_space);
  std::string bytes;
  for (;;) {
    bool account = accounts.has_row(err);
    if (err) return err;
    bool stretch = damaged.has_row(err);
    if (err) return err;
    if (!account && !stretch) break;
    bytes.clear();
    if (account && (!stretch || accounts.position() < damaged.position())) {
      rows.account(bytes, accounts.batch(), accounts.row());
      accounts.advance();
      ++counts.records;
    } else {
      rows.damaged(bytes, damaged.batch(), damaged.row());
      damaged.advance();
      ++counts.damaged;
    }
    out.put(bytes);
  }
  if ((err = out.commit())) counts = {};
  return err;
}

}  // namespace quendavor
