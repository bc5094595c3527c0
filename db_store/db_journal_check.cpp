/*
 * Verifies the journal table and reverses single changes on the strength of that verification.
 * verify_into works in one snapshot: it reads the entries in order into a chain, stopping at the
 * first problem, and only if they come out clean compares the present rows of every account with
 * the digest the journal last recorded for it. undo_db_change verifies first, then lets
 * undo_verified work in a separate transaction, which takes the journal lock and compares the head
 * with the chain's end. If the journal grew in between, the whole round is repeated, up to three
 * times in all.
 */
#include "db_store/db_journal_check.h"

#include <climits>

#include "db_store/account_rows.h"
#include "db_store/db_journal.h"
#include "db_store/db_journal_read.h"
#include "db_store/locks.h"
#include "db_store/read_back.h"
#include "db_store/statements.h"
#include "db_store/transaction.h"
#include "journal/entry_check.h"
#include "journal/entry_parts.h"
#include "records/record_line.h"

namespace quendavor {
namespace {

const std::string journal_name(journal_table);

// The record as the digests of account rows see it: its line without the closing character
// append_record_line gives it. Both the check and the undo compare rows in this form, so a change
// here would make digests already stored stop matching.
std::string account_line(const account_record& record) {
  std::string line;
  append_record_line(line, record);
  line.pop_back();
  return line;
}

// Every account number the journal or the accounts know, with its rows as they are now and as
// the journal left them: its last entry since the last import (its seq and rows_after), else
// that import (its marker's seq and the rows it recorded), else none.
const std::string accounts_now = std::string(R"sql(
WITH reset AS (
  SELECT coalesce(max(seq), 0) AS at FROM quendavor.journal WHERE account IS NULL
), last AS (
  SELECT DISTINCT ON (account) account, seq, rows_after
  FROM quendavor.journal, reset
  WHERE account IS NOT NULL AND seq > reset.at
  ORDER BY account, seq DESC
), imported AS (
  SELECT acc_no, import_seq, rows_digest FROM quendavor.imported, reset WHERE import_seq = reset.at
), expected AS (
  SELECT coalesce(last.account, imported.acc_no) AS account,
         coalesce(last.seq, imported.import_seq) AS seq, last.seq IS NULL AS by_import,
         coalesce(last.rows_after, imported.rows_digest) AS rows_after
  FROM last FULL JOIN imported ON imported.acc_no = last.account
), numbers AS (
  SELECT account FROM expected UNION SELECT acc_no FROM quendavor.accounts
)
SELECT numbers.account, coalesce(expected.seq, 0), coalesce(expected.by_import, false),
       expected.rows_after, position IS NULL, )sql") +
                                 account_columns + R"sql(
FROM numbers
LEFT JOIN expected ON expected.account = numbers.account
LEFT JOIN quendavor.accounts ON acc_no = numbers.account
ORDER BY numbers.account, position
)sql";

// Whether the row's own columns say what its entry says.
bool row_says(const journal_row& row, const entry_fields& e) {
  // A marker has no digest of earlier rows, and its rows_after column holds the digest it found;
  // any other entry must match both of its own digests.
  bool marker = e.kind == entry_op::outside_change;
  return row.seq == e.seq && row.account == e.account && row.op == e.op && row.of == e.of &&
         row.rows_before == (marker ? std::nullopt : std::optional<std::string>(e.rows_before)) &&
         row.rows_after == std::optional<std::string>(marker ? e.found : e.rows_after);
}

// The journal read through, entry after entry, into chain; the first problem into report.
void check_entries(db_connection& db, journal_chain& chain, journal_report& report) {
  auto problem = [&report](long seq, std::string why) {
    report.result = journal_report::verdict::problem;
    report.line = seq;
    report.problem = std::move(why);
  };
  journal_reading entries(db, "quendavor_verify_entries");
  if (store_error err = entries.open(every_entry(), sql_values().text(digest().hex()))) {
    report.result = journal_report::verdict::unreadable;
    report.problem = describe(err);
    return;
  }
  while (entries.next_entry()) {
    journal_row row = entries.row();
    entry_check check;
    entry_read read = read_entry(entries, &check, entry_digests::of_account_rows);
    // Looked at before read.is_entry: an entry cut short by a failed read would otherwise be
    // reported as damage in the journal.
    if (entries.error()) break;
    if (!read.is_entry) return problem(row.seq, "not a journal entry: " + read.problem);
    // The entry is checked in itself, then against its row, and last against the entries before
    // it, so the chain takes in only entries that agree with their row.
    if (std::string why = check.finish(read.fields); !why.empty()) {
      return problem(row.seq, "the entry does not hold together: " + why);
    }
    // The row's digest, the next entry's prev, is to the table what journal.head is to a file.
    if (read.digest != row.digest) {
      return problem(row.seq, "this entry was changed: its digest is not its own");
    }
    if (!row_says(row, read.fields)) {
      return problem(row.seq, "the entry's row does not say what the entry says");
    }
    if (!chain.add(row.seq, read, row.account_left ? &*row.account_left : nullptr)) {
      return problem(chain.problem_line(), chain.problem());
    }
  }
  if (entries.error()) {
    report.result = journal_report::verdict::unreadable;
    report.problem = describe(entries.error());
  }
}

// Every account now as the journal left it.
void check_accounts(db_connection& db, journal_report& report) {
  // The digest of no rows at all. It stands in for accounts the journal does not know, so any row
  // such an account has makes it differ.
  const std::string none = digest().hex();
  int account = 0;
  long seq = 0;
  bool by_import = false;
  std::string expected;
  digest now;
  bool any = false;
  bool differs = false;
  auto settle = [&] {
    if (any && !differs && now.hex() != expected) differs = true;
  };
  // The rows come grouped by account and in position order, so one running digest is enough: it is
  // settled when the next account number turns up. Once an account differs, account, seq and
  // by_import stay as they are for the message below.
  store_error err = each_row(db, "quendavor_verify_accounts", accounts_now, {},
                             [&](const sql_result& rows, int row) {
                               if (differs) return;
                               // Columns 0 to 4 are the account, its seq, whether an import set
                               // it, the expected digest and whether it has no rows; the record's
                               // own columns start at 5.
                               int this_account = rows.int4(row, 0);
                               if (!any || this_account != account) {
                                 settle();
                                 // settle may have found the previous account to differ; moving on
                                 // would put this account's name and seq in the report instead.
                                 if (differs) return;
                                 account = this_account;
                                 seq = static_cast<long>(rows.int8(row, 1));
                                 by_import = rows.boolean(row, 2);
                                 expected = rows.is_null(row, 3) ? none : rows.bytes(row, 3);
                                 now = {};
                                 any = true;
                               }
                               // The left join gives an account without rows a single row of
                               // nulls. Its digest stays that of no rows, which matches if the
                               // journal left the account removed.
                               if (rows.boolean(row, 4)) return;  // no rows: the account is gone
                               account_record record;
                               read_account(rows, row, 5, record);
                               add_row(now, account_line(record));
                             });
  if (err) {
    report.result = journal_report::verdict::unreadable;
    report.problem = describe(err);
    return;
  }
  settle();
  if (!differs) return;
  report.result = journal_report::verdict::problem;
  report.line = seq;
  std::string name = "account " + std::to_string(account);
  if (seq == 0) {
    report.problem = name + " is in no entry of the journal: it was added outside the program";
  } else if (by_import) {
    report.problem = name +
                     " is not as the import of this entry left it: it was changed outside the "
                     "program";
  } else {
    report.problem = name +
                     " is not as this entry, its last, left it: it was changed outside the "
                     "program";
  }
}

// verify_db_journal, with the chain it read, for an undo to hold the journal to.
journal_report verify_into(db_connection& db, journal_chain& chain) {
  journal_report report;
  // Both passes read in this one snapshot; a change committed between them would otherwise make an
  // account look altered outside the program.
  read_snapshot reading(db);
  if (store_error err = reading.open()) {
    report.result = journal_report::verdict::unreadable;
    report.problem = describe(err);
    return report;
  }
  check_entries(db, chain, report);
  if (report.result != journal_report::verdict::clean) return report;
  report.entries = chain.entries();
  report.notes = chain.notes();
  check_accounts(db, report);
  return report;
}

store_error refused(long seq, const std::string& why) {
  return failed_check("undo", "change " + std::to_string(seq), why);
}

// The change an undo is to reverse, as the journal holds it.
struct undo_target {
  bool found = false;
  entry_read read{};
};

// Reads entry seq, with sink (may be null) hearing what it holds.
store_error read_target(db_connection& db, long seq, entry_sink* sink, undo_target& target) {
  journal_reading entry(db, "quendavor_undo_target");
  if (store_error err = entry.open(entries_where("j.seq = $1"), sql_values().int8(seq))) {
    return err;
  }
  // A missing entry is no error here: target.found stays false and cannot_undo words the refusal.
  if (entry.next_entry()) {
    target.found = true;
    target.read = read_entry(entry, sink, entry_digests::of_account_rows);
  }
  return entry.error();
}

// Why change seq cannot be undone, as the journal tells; empty when it can be tried.
std::string cannot_undo(db_connection& db, long seq, const undo_target& target, store_error& err) {
  // Callers have to look at err as well as the result, since a failed query also returns an empty
  // string.
  std::string name = "change " + std::to_string(seq);
  const entry_fields& e = target.read.fields;
  if (!target.found) return "there is no " + name + " in the journal";
  if (!target.read.is_entry)
    return name + " is no journal entry; quendavor-journal verify tells more";
  if (!is_change(e.kind)) return name + " is a marker, which cannot be undone";
  if (e.kind == entry_op::reformat) return name + " is a reformat, which cannot be undone";
  // Whether it stands undone: its last undo is not undone itself, so the undos of undos from
  // it are odd in number.
  bool undone = false;
  long last_undo = 0;
  long at = seq;
  // Say change 5 was undone by 8, and 8 by 9. The walk goes 5, 8, 9 and flips undone twice, so 5
  // stands again and may be undone. Were 9 undone by 12, a third flip would refuse it, and the
  // message would name 8.
  for (int undos = 0;; ++undos) {
    if (undos > 10000) return name + " has more undos than an undo follows";
    sql_result by = db.run("SELECT max(seq) FROM quendavor.journal WHERE op = 'undo' AND of = $1",
                           sql_values().int8(at), err);
    if (err) return {};
    if (by.is_null(0, 0)) break;
    at = static_cast<long>(by.int8(0, 0));
    if (undos == 0) last_undo = at;
    undone = !undone;
  }
  if (undone) return name + " was undone already, by change " + std::to_string(last_undo);
  return {};
}

// Whether line reads as exactly one whole record of account, in the line format (the only form
// a row can give back); into gets it.
bool own_record(const std::string& line, int account, account_record& into) {
  // Comparing with account_line makes sure the parsed record gives back the same bytes. A line
  // that reads well but would be written differently is refused, as its digest would not match
  // once it was in the table.
  return one_whole_record(line, into) && into.acc_no == account && account_line(into) == line;
}

// The undo of a journal that verified as chain has it, in one transaction. grew is set when
// the journal has entries the verification did not see: nothing is changed then.
store_error undo_verified(db_connection& db, long seq, const journal_chain& chain, bool& grew,
                          long& undo_seq, long& put_at_end) {
  // Reads the entry, takes the locks, compares the rows with the lines the change left, writes the
  // earlier state back and adds the undo's own entry. Refusals and errors can come after some rows
  // were written, so every early return relies on the transaction being left uncommitted.
  const std::string name = "change " + std::to_string(seq);
  db_transaction transaction(db);
  if (store_error err = transaction.begin()) return err;
  entry_parts parts;
  undo_target target;
  if (store_error err = read_target(db, seq, &parts, target)) return err;
  if (parts.failed()) return failed_check("read", journal_name, "its entry could not be set aside");
  store_error err;
  if (std::string why = cannot_undo(db, seq, target, err); !why.empty()) return refused(seq, why);
  if (err) return err;
  const entry_fields& e = target.read.fields;
  // Dereferenced only after cannot_undo has let the change through, as an import's marker has no
  // account.
  const int account = *e.account;
  const std::string of_account = "account " + std::to_string(account);
  // The number held, as an opening holds it, the rows locked, then the journal: the order every
  // change takes them in.
  if ((err = db.run(statements::lock_for_transaction,
                    sql_values().int4(number_lock_class).int4(account)))) {
    return err;
  }
  sql_result rows = db.run(statements::select_locked, sql_values().int4(account), err);
  if (err) return err;
  long head_seq = 0;
  std::string head_digest;
  if ((err = lock_journal(db, head_seq, head_digest))) return err;
  // While the lock is held no other transaction can add an entry through lock_journal. A head
  // other than the chain's last entry means entries came in that were not verified, and they may
  // bear on this undo. So far only reads and locks have been made.
  if (head_seq != chain.last_seq() || head_digest != chain.last_digest()) {
    grew = true;
    return {};
  }
  // An entry with no lines after it removed the account, and one with no lines before it opened
  // it; anything else is undone by updating rows in place.
  bool puts_back = e.after_lines == 0;
  bool takes_out = e.before_lines == 0;
  if (puts_back && rows.rows() > 0) {
    return refused(seq, of_account +
                            " is in use again; a removed account is put back only under a number "
                            "no record has");
  }
  journal_change change;
  digest before, after;
  // lines[1] holds the lines the change left, lines[0] those it started from. The rows must match
  // lines[1] in number, text and order.
  parts.lines[1].rewind();
  bool as_left = rows.rows() == e.after_lines;
  std::string expected;
  for (int row = 0; row < rows.rows(); ++row) {
    account_record record;
    read_account(rows, row, 1, record);
    std::string line = account_line(record);
    change.before.add(line);
    add_row(before, line);
    as_left = as_left && parts.lines[1].get_item(expected) && line == expected;
  }
  if (!as_left) {
    return refused(
        seq, of_account + " is no longer as " + name + " left it; undo the later changes first");
  }
  parts.lines[0].rewind();
  std::string restored;
  account_record record;
  if (takes_out) {
    std::vector<std::int64_t> positions;
    for (int row = 0; row < rows.rows(); ++row) positions.push_back(rows.int8(row, 0));
    // The whole list is checked before the first delete, and the text near each position only
    // after the last one, when the rows are as the undo leaves them.
    if ((err = check_removal_joins_nothing(db, positions))) return err;
    for (int row = 0; row < rows.rows(); ++row) {
      std::int64_t position = rows.int8(row, 0);
      if ((err = db.run(statements::delete_record, sql_values().int8(position)))) return err;
      change.at.add(static_cast<long>(position));
    }
    for (std::int64_t position : positions) {
      if ((err = check_damaged_text_near(db, position))) return err;
    }
  } else if (!puts_back) {
    for (int row = 0; row < rows.rows(); ++row) {
      if (!parts.lines[0].get_item(restored) || !own_record(restored, account, record)) {
        return refused(seq, "a line " + name + " replaced is not one whole record of " +
                                of_account + " in the line format");
      }
      account_record now;
      read_account(rows, row, 1, now);
      // The row as it is now, with only the address, phone and amount of the old line. If that
      // does not give back the old line, the change touched something update_record is not given,
      // and the update would not restore the row.
      account_record kept = now;
      kept.address = record.address;
      kept.phone = record.phone;
      kept.amount = record.amount;
      if (account_line(kept) != restored) {
        return refused(seq, name +
                                " changed more than an address, a phone or a balance; it cannot "
                                "be undone");
      }
      sql_values values;
      values.int8(rows.int8(row, 0))
          .bytes(record.address)
          .float8(record.phone)
          .float4(record.amount);
      if ((err = db.run(statements::update_record, values))) return err;
      if ((err = check_damaged_text_near(db, rows.int8(row, 0)))) return err;
      change.after.add(restored);
      add_row(after, restored);
    }
  } else {
    // The positions mean what they meant unless an import renumbered the accounts since.
    sql_result renumbered =
        db.run("SELECT EXISTS (SELECT FROM quendavor.journal WHERE account IS NULL AND seq > $1)",
               sql_values().int8(seq), err);
    if (err) return err;
    bool positions_hold = !renumbered.boolean(0, 0);
    parts.positions.rewind();
    // run is a first position and a count: {5, 3} gives positions 5, 6 and 7, and then the next
    // run is read.
    long run[2] = {0, 0};
    spill at_the_end;
    auto put_back = [&](const std::string& line, std::int64_t position) -> store_error {
      if (!own_record(line, account, record)) {
        return refused(seq, "a line " + name + " removed is not one whole record of " + of_account +
                                " in the line format");
      }
      // Position 0 means no place yet: the line is tried after every row, and a number is drawn
      // from the sequence only once that check has passed.
      if (store_error failed = check_read_back(
              db, line, position == 0 ? after_every_row : position,
              "a damaged line of the accounts, cut short, would take an account put back in; "
              "quendavor-db check shows the line")) {
        return failed;
      }
      if (position == 0) {
        store_error failed;
        sql_result next = db.run("SELECT nextval('quendavor.positions')", {}, failed);
        if (failed) return failed;
        position = next.int8(0, 0);
      }
      sql_values values;
      add_account_values(values, record);
      values.int8(position);
      if (store_error failed = db.run(statements::insert_record_at, values)) return failed;
      change.at.add(static_cast<long>(position));
      change.after.add(line);
      add_row(after, line);
      return {};
    };
    while (parts.lines[0].get_item(restored)) {
      // With the runs used up, {0, LONG_MAX} gives position 0 to every line left, and 0 is not
      // taken as a free place.
      if (run[1] == 0 && !parts.positions.get(run, sizeof run)) run[0] = 0, run[1] = LONG_MAX;
      std::int64_t position = run[0];
      if (run[0] != 0) ++run[0];
      --run[1];
      bool free = false;
      if (positions_hold && position > 0) {
        sql_result in_use = db.run(statements::position_in_use, sql_values().int8(position), err);
        if (err) return err;
        free = !in_use.boolean(0, 0);
      }
      if (!free) {
        // Lines without a free place wait until the others are in, then go to the end.
        at_the_end.put_item(restored);
        continue;
      }
      if ((err = put_back(restored, position))) return err;
    }
    while (at_the_end.get_item(restored)) {
      if ((err = put_back(restored, 0))) return err;
      ++put_at_end;
    }
    if (at_the_end.failed())
      return failed_check("write", journal_name, "its lines could not be set aside");
  }
  change.op = "undo";
  change.account = account;
  change.of = seq;
  long undo = 0;
  // Comes last, when before and after cover every row, and in the same transaction, so the undo
  // and its entry commit together. undo_seq is set only after the commit.
  if ((err = add_journal_entry(db, change, before.hex(), after.hex(), undo))) return err;
  if ((err = transaction.commit())) return err;
  undo_seq = undo;
  return {};
}

}  // namespace

journal_report verify_db_journal(db_connection& db) {
  journal_chain chain(entry_digests::of_account_rows);
  return verify_into(db, chain);
}

// Reads only the entry and its undos; neither the chain nor the account's rows are checked, so
// undo_db_change may still refuse a change this lets through.
store_error db_undo_can_be_tried(db_connection& db, long seq) {
  read_snapshot reading(db);
  if (store_error err = reading.open()) return err;
  undo_target target;
  if (store_error err = read_target(db, seq, nullptr, target)) return err;
  store_error err;
  std::string why = cannot_undo(db, seq, target, err);
  if (err) return err;
  return why.empty() ? store_error{} : refused(seq, why);
}

store_error undo_db_change(db_connection& db, long seq, long& undo_seq, long& put_at_end) {
  undo_seq = put_at_end = 0;
  for (int tries = 0; tries < 3; ++tries) {
    journal_chain chain(entry_digests::of_account_rows);
    journal_report report = verify_into(db, chain);
    if (report.result == journal_report::verdict::unreadable) {
      return failed_check("read", journal_name, report.problem);
    }
    if (report.result == journal_report::verdict::problem) {
      std::string where = report.line > 0 ? ", seq " + std::to_string(report.line) : "";
      return refused(seq, "the journal does not verify (" + journal_name + where + ": " +
                              report.problem + "); quendavor-journal verify tells more");
    }
    bool grew = false;
    // Counted afresh in each round and passed on only on success, so the caller gets no count from
    // an undo that was not made.
    long at_end = 0;
    store_error err = undo_verified(db, seq, chain, grew, undo_seq, at_end);
    if (!grew) {
      put_at_end = err ? 0 : at_end;
      return err;
    }
  }
  return refused(seq, "the journal kept growing while it was verified; try again");
}

}  // namespace quendavor
