#include "db_store/db_store.h"

#include <vector>

#include "db_store/account_rows.h"
#include "db_store/db_journal.h"
#include "db_store/locks.h"
#include "db_store/read_back.h"
#include "db_store/schema.h"
#include "db_store/statements.h"
#include "db_store/transaction.h"
#include "journal/journal.h"
#include "records/record_line.h"

namespace quendavor {
namespace {

const std::string database(database_name);

// How many rows a reading fetches at a time: a batch of every column holds about 2 MiB.
constexpr int batch_rows = 4096;
const std::string batch_rows_text = std::to_string(batch_rows);

store_error conflict(std::string why) {
  return failed_check("change", database, std::move(why));
}

std::string line_of(const account_record& record) {
  std::string line;
  append_record_line(line, record);
  line.pop_back();
  return line;
}

// Writes the change's journal entry and commits the transaction that holds both; the listener
// hears of an outside change the entry's marker recorded only once it is committed.
store_error commit_with_entry(db_store& store, db_transaction& transaction, journal_change& change,
                              const digest& before, const digest& after) {
  long seq = 0;
  bool marked = false;
  if (store_error err =
          add_journal_entry(store.connection(), change, before.hex(), after.hex(), seq, &marked)) {
    return err;
  }
  if (store_error err = transaction.commit()) return err;
  if (marked) store.marked_outside_change();
  return {};
}

}  // namespace

// A reading: one read-only transaction over a cursor, fetched a batch at a time, so memory
// holds one batch whatever the table holds. The transaction ends as soon as the last batch is
// in; it locks no row, so no clerk's change waits on a reading, however slowly it is shown.
class db_cursor : public record_cursor {
 public:
  explicit db_cursor(db_store& store) : store_(store), db_(store.connection()) {}
  db_cursor(const db_cursor&) = delete;
  db_cursor& operator=(const db_cursor&) = delete;
  ~db_cursor() override { finish(); }

  // Begins the reading of the rows that from (a FROM clause, with its order) selects, with
  // values: its snapshot is taken now, its columns chosen by the first next.
  store_error open(const std::string& from, const sql_values& values) {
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

  bool next(account_record& into, field_set wanted) override {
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

  const store_error& error() const override { return error_; }

  // Another operation began on the connection: this reading is over.
  void cut_short() {
    if (!done_ && !error_) error_ = failed_check("read", database, "the reading was cut short");
    finish();
  }

 private:
  // The cursor, over the columns of the fields wanted.
  bool declare(field_set wanted) {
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
  void fetch() {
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

  void finish() {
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

  db_store& store_;
  db_connection& db_;
  std::string from_;
  sql_values values_;
  bool declared_ = false;
  field_set columns_ = 0;
  bool in_transaction_ = false;
  bool asked_ahead_ = false;  // a FETCH was sent, its rows not yet received
  bool done_ = false;
  sql_result batch_;
  int row_ = 0;
  store_error error_;
};

namespace {

// A change asked about the account's rows as one statement read them; its answers are applied
// in one short transaction to the rows as they stand then, locked.
class db_change : public account_change {
 public:
  db_change(db_store& store, int acc_no)
      : store_(store), db_(store.connection()), acc_no_(acc_no) {}

  store_error open() {
    store_.end_reading();
    store_error err;
    rows_ = db_.start(statements::select_number, sql_values().int4(acc_no_), err);
    return err;
  }

  bool next(account_record& into) override {
    if (next_ >= rows_.rows()) return false;
    read_account(rows_, next_++, 0, into);
    return true;
  }

  void answer(const record_answer& answer) override { answers_.push_back(answer); }

  const store_error& error() const override { return error_; }

  store_error commit() override {
    answers_in_turn turn(acc_no_, answers_);
    if (!turn.changes()) return {};
    store_.end_reading();
    db_transaction transaction(db_);
    if (store_error err = transaction.begin()) return err;
    store_error err;
    sql_result rows = db_.run(statements::select_locked, sql_values().int4(acc_no_), err);
    if (err) return err;
    journal_change change;
    change.account = acc_no_;
    digest before, after;
    for (int row = 0; row < rows.rows(); ++row) {
      account_record record;
      read_account(rows, row, 1, record);
      std::string line = line_of(record);
      change.before.add(line);
      add_row(before, line);
      if (!turn.apply(record)) return conflict(turn.why());
      std::string changed = line_of(record);
      if (changed != line) {
        sql_values values;
        values.int8(rows.int8(row, 0))
            .bytes(record.address)
            .float8(record.phone)
            .float4(record.amount);
        if ((err = db_.run(statements::update_record, values))) return err;
        if ((err = check_damaged_text_near(db_, rows.int8(row, 0)))) return err;
      }
      change.after.add(changed);
      add_row(after, changed);
    }
    if (!turn.finish()) return conflict(turn.why());
    answers_described described = describe_answers(answers_);
    change.op = described.op;
    change.amounts = std::move(described.amounts);
    return commit_with_entry(store_, transaction, change, before, after);
  }

 private:
  db_store& store_;
  db_connection& db_;
  int acc_no_;
  sql_result rows_;
  int next_ = 0;
  std::vector<record_answer> answers_;
  store_error error_;
};

// An opening: the number looked for as the accounts stand, then, under a lock on the number
// for the transaction, looked for again and the account added after every other.
class db_opening : public account_opening {
 public:
  explicit db_opening(db_store& store) : store_(store), db_(store.connection()) {}

  store_error look_up(int acc_no, bool& in_use) override {
    in_use = false;
    store_.end_reading();
    store_error err;
    sql_result found = db_.start(statements::number_in_use, sql_values().int4(acc_no), err);
    if (!err) in_use = found.boolean(0, 0);
    return err;
  }

  store_error add(const account_record& record, bool& taken_meanwhile) override {
    taken_meanwhile = false;
    store_.end_reading();
    db_transaction transaction(db_);
    if (store_error err = transaction.begin()) return err;
    store_error err;
    if ((err = db_.run(statements::lock_for_transaction,
                       sql_values().int4(number_lock_class).int4(record.acc_no)))) {
      return err;
    }
    sql_result found = db_.run(statements::number_in_use, sql_values().int4(record.acc_no), err);
    if (err) return err;
    if (found.boolean(0, 0)) {
      taken_meanwhile = true;
      return {};
    }
    std::string line = line_of(record);
    if ((err = check_read_back(db_, line, after_every_row,
                               "the last damaged line of the accounts, cut short, would take the "
                               "new account in; quendavor-db check shows the line"))) {
      return err;
    }
    sql_values values;
    add_account_values(values, record);
    if ((err = db_.run(statements::insert_record, values))) return err;
    journal_change change{.op = "open", .account = record.acc_no};
    change.after.add(line);
    digest before, after;
    add_row(after, line);
    return commit_with_entry(store_, transaction, change, before, after);
  }

 private:
  db_store& store_;
  db_connection& db_;
};

}  // namespace

db_store::db_store(std::string conninfo, store_listener* listener)
    : db_(std::move(conninfo)), listener_(listener) {}

void db_store::marked_outside_change() {
  if (listener_ != nullptr) listener_->outside_change();
}

store_error db_store::connect() {
  end_reading();
  if (store_error err = db_.open()) return err;
  if (store_error err = check_schema(db_)) return err;
  return db_.prepare(statements::all());
}

void db_store::reading_began(db_cursor* cursor) {
  reading_ = cursor;
}

void db_store::reading_ended(db_cursor* cursor) {
  if (reading_ == cursor) reading_ = nullptr;
}

void db_store::end_reading() {
  if (reading_ != nullptr) reading_->cut_short();
  reading_ = nullptr;
}

store_error db_store::check_can_change(bool opening) {
  end_reading();
  store_error err;
  sql_result may = db_.start(statements::may_change, {}, err);
  if (err) return err;
  if (may.boolean(0, opening ? 0 : 1)) return {};
  return failed_check("change", database,
                      "the database role " + db_.user() +
                          " may not change accounts: it is no clerk of quendavor "
                          "(quendavor-db init --clerk " +
                          db_.user() + ")");
}

std::unique_ptr<record_cursor> db_store::read(const char* from, const sql_values& values,
                                              store_error& err) {
  auto cursor = std::make_unique<db_cursor>(*this);
  err = cursor->open(from, values);
  if (err) return nullptr;
  return cursor;
}

std::unique_ptr<record_cursor> db_store::read_all(store_error& err) {
  return read(" FROM quendavor.accounts ORDER BY position", {}, err);
}

std::unique_ptr<record_cursor> db_store::find_number(int acc_no, store_error& err) {
  return read(" FROM quendavor.accounts WHERE acc_no = $1 ORDER BY position",
              sql_values().int4(acc_no), err);
}

std::unique_ptr<record_cursor> db_store::find_name(std::string_view name, store_error& err) {
  return read(" FROM quendavor.accounts WHERE name_key = quendavor.fold_case($1) ORDER BY position",
              sql_values().bytes(name), err);
}

std::unique_ptr<account_change> db_store::change(int acc_no, store_error& err) {
  auto change = std::make_unique<db_change>(*this, acc_no);
  err = change->open();
  if (err) return nullptr;
  return change;
}

std::unique_ptr<account_opening> db_store::opening(store_error& err) {
  err = {};
  return std::make_unique<db_opening>(*this);
}

store_error db_store::remove(int acc_no, int& removed, bool& opened) {
  removed = 0;
  opened = false;
  end_reading();
  db_transaction transaction(db_);
  if (store_error err = transaction.begin()) return err;
  store_error err;
  sql_result rows = db_.run(statements::select_locked, sql_values().int4(acc_no), err);
  if (err) return err;
  opened = true;
  if (rows.rows() == 0) return {};
  std::vector<std::int64_t> positions;
  for (int row = 0; row < rows.rows(); ++row) positions.push_back(rows.int8(row, 0));
  if ((err = check_removal_joins_nothing(db_, positions))) return err;
  journal_change change{.op = "remove", .account = acc_no};
  digest before, after;
  for (int row = 0; row < rows.rows(); ++row) {
    account_record record;
    read_account(rows, row, 1, record);
    std::string line = line_of(record);
    change.before.add(line);
    add_row(before, line);
    std::int64_t position = rows.int8(row, 0);
    change.at.add(static_cast<long>(position));  // where an undo puts it back
    if ((err = db_.run(statements::delete_record, sql_values().int8(position)))) return err;
  }
  for (std::int64_t position : positions) {
    if ((err = check_damaged_text_near(db_, position))) return err;
  }
  // Counted before the commit, as the file store counts them: a removal that fails is one of
  // an account that was there.
  removed = rows.rows();
  return commit_with_entry(*this, transaction, change, before, after);
}

}  // namespace quendavor
