#include "db_store/db_reading.h"

#include "db_store/account_rows.h"
#include "db_store/db_store.h"

namespace quendavor {
namespace {

const std::string database(database_name);

// How many rows a reading fetches at a time: a batch of every column holds about 2 MiB.
constexpr int batch_rows = 4096;
const std::string batch_rows_text = std::to_string(batch_rows);

}  // namespace

db_cursor::db_cursor(db_store& store) : store_(store), db_(store.connection()) {}

store_error db_cursor::open(const std::string& from, const sql_values& values) {
  store_.end_reading();
  if (store_error err =
          db_.start_script("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SELECT")) {
    return err;
  }
  in_transaction_ = true;
  store_.reading_began(this);
  from_ = from;
  values_ = values;
  return {};
}

bool db_cursor::next(account_record& into, field_set wanted) {
  if (error_) return false;
  if (!declared_) {
    if (!declare(wanted)) return false;
  } else if ((wanted & ~columns_) != 0) {
    error_ = failed_check("read", database, "a reading asked for fields it did not select");
    return false;
  }
  if (row_ == batch_.rows()) {
    if (done_ || error_) return false;
    fetch();
    if (error_ || batch_.rows() == 0) return false;
  }
  read_fields(batch_, row_++, 0, columns_, into);
  return true;
}

void db_cursor::cut_short() {
  if (!done_ && !error_) error_ = failed_check("read", database, "the reading was cut short");
  finish();
}

// The cursor, over the columns of the fields wanted.
bool db_cursor::declare(field_set wanted) {
  declared_ = true;
  columns_ = wanted;
  const std::string declare =
      "DECLARE quendavor_reading NO SCROLL CURSOR FOR SELECT " + columns_of(wanted) + from_;
  error_ = db_.run(declare.c_str(), values_);
  if (error_) finish();
  return !error_;
}

// The next batch: the one asked for ahead, while the last was being read, or one asked for
// now. A full batch asks for the next at once, so the server fetches it while this one is
// read.
void db_cursor::fetch() {
  static const std::string fetch_batch =
      "FETCH FORWARD " + batch_rows_text + " FROM quendavor_reading";
  row_ = 0;
  if (asked_ahead_) {
    asked_ahead_ = false;
    batch_ = db_.receive(error_);
  } else {
    batch_ = db_.run(fetch_batch.c_str(), {}, error_);
  }
  if (error_) {
    batch_ = {};
    finish();
  } else if (batch_.rows() < batch_rows) {
    done_ = true;
    finish();  // the last rows are in hand: the transaction ends now
  } else {
    asked_ahead_ = !db_.send(fetch_batch.c_str());
  }
}

void db_cursor::finish() {
  if (!in_transaction_) return;
  in_transaction_ = false;
  if (asked_ahead_) {
    store_error dropped;
    db_.receive(dropped);
    asked_ahead_ = false;
  }
  if (!db_.lost()) (void)db_.run("COMMIT");
  store_.reading_ended(this);
}

db_rows::db_rows(db_store& store) : store_(store), db_(store.connection()) {}

void db_rows::open(const statement& select, const sql_values& values) {
  store_.end_reading();
  select_ = &select;
  values_ = values;
}

// The statement is sent at the first row asked for; a connection found lost then (the server
// restarted since) is made again and the statement sent again, since nothing of it was read
// yet. Its rows hold every column, whatever fields are wanted: one prepared statement serves
// every reading of a few rows.
bool db_rows::next(account_record& into, field_set wanted) {
  if (error_) return false;
  if (!sent_) {
    sent_ = true;
    columns_ = all_fields;
    if (!db_.still_open() && (error_ = db_.open_waiting())) return false;
    if ((error_ = db_.send_streamed(*select_, values_))) return false;
    streaming_ = true;
    store_.reading_began(this);
  } else if ((wanted & ~columns_) != 0) {
    error_ = failed_check("read", database, "a reading asked for fields it did not select");
    finish();
    return false;
  }
  if (!streaming_) return false;
  sql_result row;
  bool got = db_.next_row(row, error_);
  if (!got && error_ && db_.lost() && !given_any_) {
    // The server went before the first row: the reading starts again on the one that takes
    // its place.
    if (!(error_ = db_.open_waiting()) && !(error_ = db_.send_streamed(*select_, values_))) {
      got = db_.next_row(row, error_);
    }
  }
  if (!got) {
    streaming_ = false;
    store_.reading_ended(this);
    return false;
  }
  given_any_ = true;
  read_fields(row, 0, 0, columns_, into);
  return true;
}

void db_rows::cut_short() {
  if (streaming_ && !error_) error_ = failed_check("read", database, "the reading was cut short");
  finish();
}

void db_rows::finish() {
  if (!streaming_) return;
  streaming_ = false;
  db_.stop_streaming();
  store_.reading_ended(this);
}

}  // namespace quendavor
