#include "db_store/db_journal_check.h"

#include <nlohmann/json.hpp>

#include "db_store/account_rows.h"
#include "db_store/db_journal.h"
#include "db_store/locks.h"
#include "db_store/transaction.h"
#include "journal/digest.h"
#include "journal/journal.h"
#include "records/record_line.h"
#include "records/record_parser.h"

namespace quendavor {
namespace {

constexpr int batch_rows = 1000;

// A read-only snapshot of the journal and the accounts, and the cursors in it.
class snapshot {
 public:
  explicit snapshot(db_connection& db) : db_(db) {}
  snapshot(const snapshot&) = delete;
  snapshot& operator=(const snapshot&) = delete;
  ~snapshot() {
    if (open_ && !db_.lost()) (void)db_.run("ROLLBACK");
  }
  store_error open() {
    store_error err = db_.start("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    open_ = !err;
    return err;
  }
  // Declares cursor name for select (the program's own text) with values.
  store_error declare(const std::string& name, const std::string& select,
                      const sql_values& values = {}) {
    return db_.run(("DECLARE " + name + " NO SCROLL CURSOR FOR " + select).c_str(), values);
  }
  sql_result fetch(const std::string& name, store_error& err) {
    return db_.run(("FETCH FORWARD " + std::to_string(batch_rows) + " FROM " + name).c_str(), {},
                   err);
  }

 private:
  db_connection& db_;
  bool open_ = false;
};

bool is_change(const std::string& op) {
  for (const char* known : {"open", "update", "deposit", "withdraw", "remove", "undo"}) {
    if (op == known) return true;
  }
  return false;
}

std::string account_line(const account_record& record) {
  std::string line;
  append_record_line(line, record);
  line.pop_back();
  return line;
}

// Every entry in seq order, with what the entry of its account before it left, when that came
// after the last import (which starts every account afresh).
constexpr const char* every_entry = R"sql(
WITH entries AS (
  SELECT seq, account, op, rows_before, rows_after, digest, entry,
         max(CASE WHEN account IS NULL THEN seq END) OVER (ORDER BY seq) AS reset_at
  FROM quendavor.journal
)
SELECT seq, digest, entry, rows_before,
       CASE WHEN lag(seq) OVER account_order > coalesce(reset_at, 0)
            THEN lag(rows_after) OVER account_order END,
       account, op, rows_after
FROM entries
WINDOW account_order AS (PARTITION BY account ORDER BY seq)
ORDER BY seq
)sql";

// Each account's last entry since the last import, with the account's rows as they are now.
const std::string accounts_now = std::string(R"sql(
WITH reset AS (
  SELECT coalesce(max(seq), 0) AS at FROM quendavor.journal WHERE account IS NULL
), last AS (
  SELECT DISTINCT ON (account) account, seq, rows_after
  FROM quendavor.journal, reset
  WHERE account IS NOT NULL AND seq > reset.at
  ORDER BY account, seq DESC
)
SELECT last.account, last.seq, last.rows_after, position IS NULL, )sql") +
                                 account_columns + R"sql(
FROM last LEFT JOIN quendavor.accounts ON acc_no = last.account
ORDER BY last.account, position
)sql";

// The optional text of a column (null: empty).
std::string text_or_empty(const sql_result& rows, int row, int column) {
  return rows.is_null(row, column) ? std::string() : std::string(rows.bytes(row, column));
}

}  // namespace

store_error read_account_entries(db_connection& db, int account,
                                 const std::function<void(const std::string&)>& entry) {
  snapshot reading(db);
  if (store_error err = reading.open()) return err;
  if (store_error err =
          reading.declare("quendavor_history",
                          "SELECT entry FROM quendavor.journal WHERE account = $1 ORDER BY seq",
                          sql_values().int4(account))) {
    return err;
  }
  for (;;) {
    store_error err;
    sql_result rows = reading.fetch("quendavor_history", err);
    if (err) return err;
    for (int row = 0; row < rows.rows(); ++row) entry(std::string(rows.bytes(row, 0)));
    if (rows.rows() < batch_rows) return {};
  }
}

db_journal_report verify_db_journal(db_connection& db) {
  db_journal_report report;
  auto unreadable = [&report](const store_error& err) {
    report.result = db_journal_report::verdict::unreadable;
    report.problem = describe(err);
    return report;
  };
  auto problem = [&report](long seq, std::string what) {
    report.result = db_journal_report::verdict::problem;
    report.seq = seq;
    report.problem = std::move(what);
    return report;
  };
  snapshot reading(db);
  if (store_error err = reading.open()) return unreadable(err);
  if (store_error err = reading.declare("quendavor_entries", every_entry)) return unreadable(err);
  std::string prev = no_digest;
  for (;;) {
    store_error err;
    sql_result rows = reading.fetch("quendavor_entries", err);
    if (err) return unreadable(err);
    for (int row = 0; row < rows.rows(); ++row) {
      long seq = static_cast<long>(rows.int8(row, 0));
      std::string text(rows.bytes(row, 2));
      journal_entry entry;
      if (!parse_journal_entry(text, entry) || entry.seq != seq) {
        return problem(seq, "not a journal entry of seq " + std::to_string(seq));
      }
      if (seq != report.entries + 1) {
        return problem(seq, "seq " + std::to_string(seq) + " where " +
                                std::to_string(report.entries + 1) + " was due");
      }
      if (rows.bytes(row, 1) != digest_of(text)) {
        return problem(seq, "this entry was changed: its digest is not its own");
      }
      if (entry.prev != prev) {
        return problem(seq, "the entry before was changed: this entry's prev is not its digest");
      }
      // The row's own columns say what the entry says.
      bool account_agrees =
          rows.is_null(row, 5) ? !entry.account : entry.account == rows.int4(row, 5);
      nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
      auto member = [&json](const char* key) {
        return json.contains(key) && json[key].is_string() ? json[key].get<std::string>()
                                                           : std::string();
      };
      bool digests_agree = member("rows_before") == text_or_empty(rows, row, 3) &&
                           member(entry.op == "outside-change" ? "found" : "rows_after") ==
                               text_or_empty(rows, row, 7);
      if (!account_agrees || !digests_agree || entry.op != rows.bytes(row, 6)) {
        return problem(seq, "the entry's row does not say what the entry says");
      }
      if (entry.op == "outside-change") {
        if (text_or_empty(rows, row, 7).empty()) {
          return problem(seq, "an outside-change marker that says nothing of what it found");
        }
      } else if (is_change(entry.op) && entry.account) {
        std::string before = text_or_empty(rows, row, 3);
        std::string left = text_or_empty(rows, row, 4);
        if (!left.empty() && before != left) {
          return problem(seq, "account " + std::to_string(*entry.account) +
                                  " before this change is not as the entry before left it, and "
                                  "no marker says why");
        }
      } else {
        return problem(seq, "unknown op '" + entry.op + "'");
      }
      prev = std::string(rows.bytes(row, 1));
      ++report.entries;
    }
    if (rows.rows() < batch_rows) break;
  }
  if (store_error err = reading.declare("quendavor_accounts", accounts_now)) {
    return unreadable(err);
  }
  int account = 0;
  long last_seq = 0;
  std::string expected;
  digest now;
  bool any = false;
  auto compare = [&]() -> bool { return !any || now.hex() == expected; };
  for (;;) {
    store_error err;
    sql_result rows = reading.fetch("quendavor_accounts", err);
    if (err) return unreadable(err);
    for (int row = 0; row < rows.rows(); ++row) {
      int this_account = rows.int4(row, 0);
      if (!any || this_account != account) {
        if (!compare()) break;
        account = this_account;
        last_seq = static_cast<long>(rows.int8(row, 1));
        expected = text_or_empty(rows, row, 2);
        now = {};
        any = true;
      }
      if (rows.boolean(row, 3)) continue;  // no rows: the account is gone
      account_record record;
      read_account(rows, row, 4, record);
      add_row(now, account_line(record));
    }
    if (!compare()) {
      return problem(last_seq, "account " + std::to_string(account) +
                                   " is not as this entry, its last, left it: it was changed "
                                   "outside the program");
    }
    if (rows.rows() < batch_rows) break;
  }
  if (!compare()) {
    return problem(last_seq, "account " + std::to_string(account) +
                                 " is not as this entry, its last, left it: it was changed "
                                 "outside the program");
  }
  return report;
}

store_error undo_db_change(db_connection& db, long seq, long& undo_seq) {
  const std::string name = "change " + std::to_string(seq);
  auto refused = [&name](const std::string& why) { return failed_check("undo", name, why); };
  db_transaction transaction(db);
  if (store_error err = transaction.begin()) return err;
  store_error err;
  sql_result target_row =
      db.run("SELECT entry FROM quendavor.journal WHERE seq = $1", sql_values().int8(seq), err);
  if (err) return err;
  if (target_row.rows() == 0) return refused("there is no " + name + " in the journal");
  journal_entry target;
  if (!parse_journal_entry(target_row.bytes(0, 0), target)) {
    return refused(name + " is no journal entry; quendavor-journal verify tells more");
  }
  if (!is_change(target.op) || !target.account) {
    return refused(name + " is a marker, which cannot be undone");
  }
  sql_result undone = db.run("SELECT min(seq) FROM quendavor.journal WHERE op = 'undo' AND of = $1",
                             sql_values().int8(seq), err);
  if (err) return err;
  if (!undone.is_null(0, 0)) {
    return refused(name + " was undone already, by change " + std::to_string(undone.int8(0, 0)));
  }
  bool in_place = target.before.size() == target.after.size();
  if (!in_place && !target.before.empty() && !target.after.empty()) {
    return refused(name + " changed how many records the account has; it cannot be undone");
  }
  const int account = *target.account;
  // The number is held, as an opening holds it, and its rows locked.
  if ((err = db.run("SELECT pg_advisory_xact_lock($1, $2)",
                    sql_values().int4(number_lock_class).int4(account)))) {
    return err;
  }
  sql_result rows = db.run((std::string("SELECT position, ") + account_columns +
                            " FROM quendavor.accounts WHERE acc_no = $1 ORDER BY position "
                            "FOR UPDATE")
                               .c_str(),
                           sql_values().int4(account), err);
  if (err) return err;
  journal_change change;
  change.op = "undo";
  change.account = account;
  change.of = seq;
  digest before, after;
  bool as_left = static_cast<std::size_t>(rows.rows()) == target.after.size();
  for (int row = 0; row < rows.rows(); ++row) {
    account_record record;
    read_account(rows, row, 1, record);
    std::string line = account_line(record);
    change.before.add(line);
    add_row(before, line);
    as_left = as_left && line == target.after[static_cast<std::size_t>(row)];
  }
  if (!as_left) {
    return refused("account " + std::to_string(account) + " is no longer as " + name +
                   " left it; undo the later changes first");
  }
  auto record_of_line = [](const std::string& line, account_record& record) {
    parsed_record parsed;
    long newlines = 0;
    if (parse_record(line.data(), line.data() + line.size(), true, parsed, newlines) !=
        parse_result::complete) {
      return false;
    }
    store_record(parsed, record);
    return account_line(record) == line;
  };
  for (std::size_t k = 0; k < target.before.size(); ++k) {
    account_record record;
    if (!record_of_line(target.before[k], record)) {
      return refused(name + " holds a line that is no account; it cannot be undone");
    }
    if (in_place) {
      account_record now;
      read_account(rows, static_cast<int>(k), 1, now);
      account_record kept = now;
      kept.address = record.address;
      kept.phone = record.phone;
      kept.amount = record.amount;
      if (account_line(kept) != target.before[k]) {
        return refused(name +
                       " changed more than an address, a phone or a balance; it cannot "
                       "be undone");
      }
      sql_values values;
      values.int8(rows.int8(static_cast<int>(k), 0))
          .bytes(record.address)
          .float8(record.phone)
          .float4(record.amount);
      err = db.run(
          "UPDATE quendavor.accounts SET address = $2, phone = $3, amount = $4 "
          "WHERE position = $1",
          values);
    } else {  // a removal undone: the records go back after every other
      sql_values values;
      add_account_values(values, record);
      err = db.run((std::string("INSERT INTO quendavor.accounts (") + account_columns +
                    ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14)")
                       .c_str(),
                   values);
    }
    if (err) return err;
    change.after.add(target.before[k]);
    add_row(after, target.before[k]);
  }
  if (target.before.empty()) {  // an opening undone: the account goes
    for (int row = 0; row < rows.rows(); ++row) {
      if ((err = db.run("DELETE FROM quendavor.accounts WHERE position = $1",
                        sql_values().int8(rows.int8(row, 0))))) {
        return err;
      }
    }
  }
  long undo = 0;
  if ((err = add_journal_entry(db, change, before.hex(), after.hex(), undo))) return err;
  if ((err = transaction.commit())) return err;
  undo_seq = undo;
  return {};
}

}  // namespace quendavor
