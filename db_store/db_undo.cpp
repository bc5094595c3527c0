/*
 * Reverses one change of the journal in stages. The change's entry is read and put to the
 * journal's rules, then the whole journal is verified, which yields the seq of its last entry, and
 * that seq goes with the undo to the database's function. When the function answers that the
 * journal has moved on, all the stages run again from the start. If the database holds damaged
 * text, the undo runs in a transaction with checks on both sides of it.
 */
#include "db_store/db_undo.h"

#include <cstdint>
#include <string>
#include <vector>

#include "db_store/account_rows.h"
#include "db_store/change_call.h"
#include "db_store/db_journal.h"
#include "db_store/db_journal_check.h"
#include "db_store/db_journal_read.h"
#include "db_store/read_back.h"
#include "db_store/statements.h"
#include "db_store/transaction.h"
#include "journal/undo_rules.h"
#include "records/record_line.h"

namespace quendavor {
namespace {

const std::string journal_name(journal_table);

// The change an undo is to reverse, as the journal holds it.
struct undo_target {
  // Stays false when no entry has the seq; read is then only its empty default.
  bool found = false;
  entry_read read{};
};

// Reads entry seq, with sink (may be null) hearing what it holds.
store_error read_target(db_connection& db, long seq, entry_sink* sink, undo_target& target) {
  journal_reading entry(db, "quendavor_undo_target");
  if (store_error err = entry.open(entries_where("j.seq = $1"), sql_values().int8(seq))) {
    return err;
  }
  if (entry.next_entry()) {
    target.found = true;
    target.read = read_entry(entry, sink, entry.row().digests());
  }
  // next_entry gives false both at the end and on a failure, so the error tells a missing entry
  // from one that could not be read.
  return entry.error();
}

// Why change seq cannot be undone, as the journal tells; empty when it can be tried.
// The undos of the database's changes, as the table holds them.
class database_undos : public undo_ledger {
 public:
  explicit database_undos(db_connection& db) : db_(db) {}
  store_error last_undo(long seq, long& undo) override {
    store_error err;
    sql_result by = db_.run("SELECT max(seq) FROM quendavor.journal WHERE op = 'undo' AND of = $1",
                            sql_values().int8(seq), err);
    // max over no rows still gives one row, holding null, which becomes 0: not undone yet.
    undo = err || by.is_null(0, 0) ? 0 : static_cast<long>(by.int8(0, 0));
    return err;
  }

 private:
  db_connection& db_;
};

// Why change seq cannot be undone, by the journal's rules; empty when it can be tried.
std::string cannot_undo(db_connection& db, long seq, const undo_target& target, store_error& err) {
  undo_candidate change{
      .found = target.found, .is_entry = target.read.is_entry, .kind = target.read.fields.kind};
  database_undos undos(db);
  // Qualified to name the journal rules' function, not the overload defined here.
  return quendavor::cannot_undo(seq, change, undos, err);
}

// The undo sent to the store's function; near damaged text, in a transaction of its own with
// the checks of what it makes of it.
store_error send_undo(db_connection& db, long seq, long last, const undo_target& target,
                      bool careful, bool& saved_by_key, long& put_at_end) {
  const int account = *target.read.fields.account;
  change_call call(db);
  sql_values values;
  // last is where the verified journal ended, so the undo is not made on entries nobody has
  // verified.
  values.int8(seq).int8(last).bytes(call.key()).boolean(careful).null_bytes_array();
  sql_result answer;
  if (!careful) {
    store_error err = call.run(statements::undo_change, values, answer, saved_by_key);
    // An undo settled by its key brings no answer row to read, so put_at_end keeps the caller's
    // value.
    if (!err && !saved_by_key) put_at_end = answer.int4(0, 1);
    return err;
  }
  // From here the undo counts only once commit is reached, so a check that fails after the
  // function has run still returns before anything is kept.
  if (store_error err = call.begin()) return err;
  store_error err;
  // Read before the undo, because a removal leaves no rows to find the positions by.
  sql_result before = db.run(statements::positions_of_number, sql_values().int4(account), err);
  std::vector<std::int64_t> positions;
  for (int row = 0; !err && row < before.rows(); ++row) positions.push_back(before.int8(row, 0));
  // No lines before the change means it opened the account, so undoing it takes the account out.
  bool takes_out = target.read.fields.before_lines == 0;
  // Must come before the undo: it looks at the neighbours of rows that are still in place.
  if (!err && takes_out) err = check_removal_joins_nothing(db, positions);
  if (!err) answer = db.run(statements::undo_change, values, err);
  if (err) return err;
  put_at_end = answer.int4(0, 1);
  if (takes_out) {
    for (std::int64_t position : positions) {
      if ((err = check_damaged_text_near(db, position))) return err;
    }
  } else {
    // The positions are read again, since rows put back may have landed at the end and not where
    // they were.
    sql_result now = db.run((std::string("SELECT position, ") + account_columns +
                             " FROM quendavor.accounts WHERE acc_no = $1 ORDER BY position")
                                .c_str(),
                            sql_values().int4(account), err);
    for (int row = 0; !err && row < now.rows(); ++row) {
      std::int64_t position = now.int8(row, 0);
      // No lines after the change means it removed the account. Each row put back must then read
      // as a record of its own after the damaged text before it; rows only restored get the check
      // of nearby damaged text.
      if (target.read.fields.after_lines == 0) {  // put back
        account_record record;
        read_account(now, row, 1, record);
        err = check_read_back(db, record_line_text(record), position,
                              "a damaged line of the accounts, cut short, would take an account "
                              "put back in; quendavor-db check shows the line");
      } else {
        err = check_damaged_text_near(db, position);
      }
    }
    if (err) return err;
  }
  return call.commit(saved_by_key);
}

}  // namespace

store_error db_undo_can_be_tried(db_connection& db, long seq) {
  // One snapshot covers both the entry and the search for an earlier undo of it.
  read_snapshot reading(db);
  if (store_error err = reading.open()) return err;
  undo_target target;
  if (store_error err = read_target(db, seq, nullptr, target)) return err;
  store_error err;
  std::string why = cannot_undo(db, seq, target, err);
  if (err) return err;
  return why.empty() ? store_error{} : undo_refused(seq, why);
}

store_error undo_db_change(db_connection& db, long seq, long& undo_seq, long& put_at_end) {
  undo_seq = put_at_end = 0;
  // Each try reads, checks and verifies afresh, since a journal that has grown may now hold an
  // undo of this same change.
  for (int tries = 0; tries < 3; ++tries) {
    undo_target target;
    {
      // The block closes this snapshot before the verification opens its own.
      read_snapshot reading(db);
      if (store_error err = reading.open()) return err;
      if (store_error err = read_target(db, seq, nullptr, target)) return err;
      store_error err;
      if (std::string why = cannot_undo(db, seq, target, err); !why.empty()) {
        return undo_refused(seq, why);
      }
      if (err) return err;
    }
    journal_chain chain(entry_digests::of_account_rows);
    long last = 0;
    journal_report report =
        verify_db_journal_into(db, chain, own_snapshot, *target.read.fields.account, &last);
    if (report.result == journal_report::verdict::unreadable) {
      return failed_check("read", journal_name, report.problem);
    }
    if (report.result == journal_report::verdict::problem) {
      // report.line carries a seq here, and 0 means the problem has no single place: 12 adds ",
      // seq 12" to the journal's name, 0 adds nothing.
      std::string where = report.line > 0 ? ", seq " + std::to_string(report.line) : "";
      return undo_refused_unverified(seq, journal_name + where, report.problem);
    }
    bool careful = false;
    {
      store_error err;
      // Asked of the database on each try, as it decides whether the undo needs the checks and a
      // transaction around it.
      sql_result damaged = db.run("SELECT EXISTS (SELECT FROM quendavor.damaged)", {}, err);
      if (err) return err;
      careful = damaged.boolean(0, 0);
    }
    bool saved_by_key = false;
    long at_end = 0;
    store_error err = send_undo(db, seq, last, target, careful, saved_by_key, at_end);
    if (!err) {
      put_at_end = at_end;
      // The undo is already saved, so a failed lookup of its seq is not reported as a failed undo;
      // undo_seq is then left at 0.
      store_error found;
      sql_result undo =
          db.run("SELECT max(seq) FROM quendavor.journal WHERE op = 'undo' AND of = $1",
                 sql_values().int8(seq), found);
      if (!found && !undo.is_null(0, 0)) undo_seq = static_cast<long>(undo.int8(0, 0));
      return {};
    }
    // QV006 is the function's own refusal, and its message becomes the reason. QV005 alone leads
    // to another try; other errors go to the caller as they are.
    if (db.sqlstate() == "QV006") return undo_refused(seq, reason_of(err));
    if (db.sqlstate() != "QV005") return err;
  }
  return undo_refused(seq, "the journal kept growing while it was verified; try again");
}

}  // namespace quendavor
