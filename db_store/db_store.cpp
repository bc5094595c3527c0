#include "db_store/db_store.h"

#include <vector>

#include "db_store/account_rows.h"
#include "db_store/change_call.h"
#include "db_store/db_reading.h"
#include "db_store/read_back.h"
#include "db_store/schema.h"
#include "db_store/statements.h"
#include "records/record_line.h"
#include "store/change_recipe.h"

namespace quendavor {
namespace {

const std::string database(database_name);

store_error conflict(std::string why) {
  return failed_check("change", database, std::move(why));
}

// The store's refusals, as the clerk is told them.
bool refused_as(const db_connection& db, std::string_view state) {
  return db.sqlstate() == state;
}

store_error locked_elsewhere(int acc_no) {
  return conflict("another session holds account " + std::to_string(acc_no) +
                  " and did not let it go in time; nothing was changed");
}

}  // namespace

namespace {

// The steps of a change on rows read: the lines as read, and as the answers leave them, for the
// store's function to take.
class lines_of_rows : public change_steps {
 public:
  explicit lines_of_rows(const sql_result& rows) : rows_(rows) {}
  bool next_record(account_record& record) override {
    if (next_ >= rows_.rows()) return false;
    read_account(rows_, next_++, 0, record);
    read.push_back(record_line_text(record));
    return true;
  }
  store_error error() const override { return {}; }
  void write(const account_record& record) override { lines.push_back(record_line_text(record)); }
  store_error save(const answers_described* answers) override {
    if (answers != nullptr) described = *answers;
    return {};
  }

  std::vector<std::string> read, lines;
  answers_described described;

 private:
  const sql_result& rows_;
  int next_ = 0;
};

// A change asked about the account's rows as one statement read them; its answers are applied
// to the rows as they stand when the store's function takes them, read again where they changed.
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
    if (!answers_in_turn(acc_no_, answers_).changes()) return {};
    store_.end_reading();
    // First on the rows read before the clerk was asked, in one statement; where they changed
    // meanwhile, or damaged text is near, on the rows read again and locked, in a transaction.
    bool locked = false;
    for (int tries = 0;; ++tries) {
      change_call call(db_);
      bool saved_by_key = false;
      bool marked = false;
      store_error err = send(call, locked, saved_by_key, marked);
      if (!err) {
        if (marked) store_.marked_outside_change();
        return {};
      }
      if (refused_as(db_, "QV002")) {
        store_.found_damaged_text();
      } else if ((refused_as(db_, "QV001") || refused_as(db_, "QV004")) && !locked) {
        locked = true;  // the rows changed meanwhile (by another clerk, or by hand)
      } else if (!refused_as(db_, "QV001") || tries == 3) {
        return refused_as(db_, "55P03") ? locked_elsewhere(acc_no_) : err;
      }
    }
  }

 private:
  // The answers applied to the rows, sent to the store's function: to the rows read when the
  // clerk was asked, or (locked) to those read again under the account's lock.
  store_error send(change_call& call, bool locked, bool& saved_by_key, bool& marked) {
    bool careful = store_.holds_damaged_text();
    bool in_transaction = careful || locked;
    if (in_transaction) {
      if (store_error err = call.begin()) return err;
      if (locked) {
        store_error err;
        rows_ = db_.run(statements::lock_number, sql_values().int4(acc_no_), err);
        if (err) return err;
      }
    }
    lines_of_rows lines_of(rows_);
    answers_described described;
    if (store_error err = apply_answers(acc_no_, answers_, database, lines_of)) return err;
    described = lines_of.described;
    const std::vector<std::string>& read = lines_of.read;
    const std::vector<std::string>& lines = lines_of.lines;
    sql_values values;
    values.int4(acc_no_).bytes_array(read).bytes_array(lines).text(described.op);
    if (described.op == "update") {
      values.text_array({});
    } else {
      values.text_array(described.amounts);
    }
    values.bytes(call.key()).boolean(careful);
    sql_result answer;
    if (!in_transaction) {
      store_error err = call.run(statements::change_rows, values, answer, saved_by_key);
      marked = !err && !saved_by_key && answer.boolean(0, 1);
      return err;
    }
    store_error err;
    answer = db_.run(statements::change_rows, values, err);
    if (err) return err;
    marked = answer.boolean(0, 1);
    if (careful) {
      // Near damaged text: the rows written are checked as an export would read them.
      sql_result positions =
          db_.run(statements::positions_of_number, sql_values().int4(acc_no_), err);
      for (int row = 0; !err && row < positions.rows(); ++row) {
        if (read[static_cast<std::size_t>(row)] != lines[static_cast<std::size_t>(row)]) {
          err = check_damaged_text_near(db_, positions.int8(row, 0));
        }
      }
      if (err) return err;
    }
    return call.commit(saved_by_key);
  }

  db_store& store_;
  db_connection& db_;
  int acc_no_;
  sql_result rows_;
  int next_ = 0;
  std::vector<record_answer> answers_;
  store_error error_;
};

// An opening: the number looked for as the accounts stand, then, by the store's function,
// looked for again under its account's lock and the account added after every other.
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
    const std::string line = record_line_text(record);
    change_call call(db_);
    for (int tries = 0; tries < 2; ++tries) {
      bool careful = store_.holds_damaged_text();
      sql_values values;
      values.bytes(line).bytes(call.key()).boolean(careful);
      sql_result answer;
      bool saved_by_key = false;
      store_error err;
      if (!careful) {
        err = call.run(statements::open_account, values, answer, saved_by_key);
      } else if (!(err = call.begin()) &&
                 !(err = check_read_back(db_, line, after_every_row,
                                         "the last damaged line of the accounts, cut short, "
                                         "would take the new account in; quendavor-db check "
                                         "shows the line"))) {
        answer = db_.run(statements::open_account, values, err);
        if (!err) err = call.commit(saved_by_key);
      }
      if (!err) {
        if (!saved_by_key && answer.boolean(0, 1)) taken_meanwhile = true;
        if (!saved_by_key && answer.boolean(0, 2)) store_.marked_outside_change();
        return {};
      }
      if (!refused_as(db_, "QV002")) {
        return refused_as(db_, "55P03") ? locked_elsewhere(record.acc_no) : err;
      }
      store_.found_damaged_text();
    }
    return conflict("the accounts' damaged text kept changing");
  }

 private:
  db_store& store_;
  db_connection& db_;
};

// The lines of a number's records as they stand, for a function that must be told them.
store_error lines_now(db_connection& db, int acc_no, std::vector<std::string>& lines) {
  store_error err;
  sql_result rows = db.run(statements::select_number, sql_values().int4(acc_no), err);
  for (int row = 0; !err && row < rows.rows(); ++row) {
    account_record record;
    read_account(rows, row, 0, record);
    lines.push_back(record_line_text(record));
  }
  return err;
}

}  // namespace

namespace {

// The waits of the store's connection, told to its listener.
connection_options told_to(store_listener* listener, connection_options options) {
  if (!options.waiting && listener != nullptr) {
    options.waiting = [listener](const store_error& why, std::chrono::seconds bound) {
      listener->waiting_for_the_database(why, static_cast<int>(bound.count()));
    };
  }
  return options;
}

}  // namespace

db_store::db_store(std::string conninfo, store_listener* listener, connection_options options)
    : db_(std::move(conninfo), told_to(listener, std::move(options))), listener_(listener) {}

void db_store::marked_outside_change() {
  if (listener_ != nullptr) listener_->outside_change();
}

store_error db_store::connect() {
  end_reading();
  if (store_error err = db_.open()) return err;
  if (store_error err = check_schema(db_)) return err;
  return db_.prepare(statements::all());
}

std::string db_store::standby_missing() {
  store_error err;
  sql_result state = db_.run("SELECT synchronous FROM quendavor.standby_state()", {}, err);
  if (err) return "whether the database has a synchronous standby cannot be told: " + describe(err);
  if (state.boolean(0, 0)) return {};
  return "the database server " + db_.server().host + ":" + db_.server().port +
         " has no synchronous standby attached: a change saved now is kept on that one machine "
         "only (quendavor-db status tells more)";
}

void db_store::reading_began(db_reading* reading) {
  reading_ = reading;
}

void db_store::reading_ended(db_reading* reading) {
  if (reading_ == reading) reading_ = nullptr;
}

void db_store::end_reading() {
  if (reading_ != nullptr) reading_->cut_short();
  reading_ = nullptr;
}

// Asked once a connection: a clerk's rights are the role's, and do not change between one
// operation and the next (a function refuses a right taken back meanwhile all the same).
store_error db_store::check_can_change(bool opening) {
  end_reading();
  if (!db_.still_open() ||
      rights_seen_on_ != db_.backend_started() + "/" + std::to_string(db_.backend_pid())) {
    store_error err;
    sql_result may = db_.start(statements::may_change, {}, err);
    if (err) return err;
    may_open_ = may.boolean(0, 0);
    may_change_ = may.boolean(0, 1);
    holds_damaged_ = may.boolean(0, 2);
    rights_seen_on_ = db_.backend_started() + "/" + std::to_string(db_.backend_pid());
  }
  if (opening ? may_open_ : may_change_) return {};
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

std::unique_ptr<record_cursor> db_store::read_few(const statement& select,
                                                  const sql_values& values) {
  auto rows = std::make_unique<db_rows>(*this);
  rows->open(select, values);
  return rows;
}

// A number's or a name's records are few: one statement, one round trip.
std::unique_ptr<record_cursor> db_store::find_number(int acc_no, store_error& err) {
  err = {};
  return read_few(statements::select_number, sql_values().int4(acc_no));
}

std::unique_ptr<record_cursor> db_store::find_name(std::string_view name, store_error& err) {
  err = {};
  return read_few(statements::select_name, sql_values().bytes(name));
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
  change_call call(db_);
  bool by_hand = false;  // a row changed by hand: the function must be told the lines
  for (int tries = 0; tries < 3; ++tries) {
    bool careful = holds_damaged_;
    std::vector<std::string> lines;
    std::vector<std::int64_t> positions;
    store_error err;
    if (careful) {
      err = call.begin();
      sql_result rows;
      if (!err) rows = db_.run(statements::positions_of_number, sql_values().int4(acc_no), err);
      for (int row = 0; !err && row < rows.rows(); ++row) positions.push_back(rows.int8(row, 0));
      if (!err) err = check_removal_joins_nothing(db_, positions);
    }
    if (!err && by_hand) err = lines_now(db_, acc_no, lines);
    sql_values values;
    values.int4(acc_no).bytes(call.key()).boolean(careful);
    if (by_hand) {
      values.bytes_array(lines);
    } else {
      values.null_bytes_array();
    }
    sql_result answer;
    bool saved_by_key = false;
    if (!err && !careful) {
      err = call.run(statements::remove_account, values, answer, saved_by_key);
    } else if (!err) {
      answer = db_.run(statements::remove_account, values, err);
      if (!err && answer.int4(0, 1) != static_cast<int>(positions.size())) {
        err = conflict("account " + std::to_string(acc_no) + " changed as it was removed");
      }
      for (std::int64_t position : positions) {
        if (!err) err = check_damaged_text_near(db_, position);
      }
      if (!err) err = call.commit(saved_by_key);
    }
    if (!err) {
      opened = true;
      if (saved_by_key) {
        sql_result found = db_.run(statements::removed_by_key, sql_values().bytes(call.key()), err);
        removed = err ? 1 : found.int4(0, 0);
        return {};
      }
      removed = answer.int4(0, 1);
      if (answer.boolean(0, 2)) marked_outside_change();
      return {};
    }
    if (refused_as(db_, "QV002")) {
      found_damaged_text();
    } else if (refused_as(db_, "QV004") && !by_hand) {
      by_hand = true;
    } else {
      // A removal not saved is one of an account that is there, as the file store counts it.
      store_error counting;
      sql_result there =
          db_.run(statements::positions_of_number, sql_values().int4(acc_no), counting);
      opened = !counting;
      removed = counting ? 0 : there.rows();
      return refused_as(db_, "55P03") ? locked_elsewhere(acc_no) : err;
    }
  }
  return conflict("account " + std::to_string(acc_no) + " kept changing as it was removed");
}

}  // namespace quendavor
