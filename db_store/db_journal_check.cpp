/*
 * Checks the journal table in passes: first each entry in itself and in its chain, then the
 * account heads, then the seal, then the accounts' present rows. The passes share one
 * journal_report, and verification stops after the first pass that leaves it other than clean.
 * Their order matters, because the later passes compare digest columns that the first has matched
 * to the entries' text. The last two functions work apart from this: one gives a head to keep, the
 * other holds the seal to a head kept earlier.
 */
#include "db_store/db_journal_check.h"

#include "db_store/account_rows.h"
#include "db_store/db_journal.h"
#include "db_store/db_journal_read.h"
#include "db_store/transaction.h"
#include "journal/entry_check.h"
#include "records/record_line.h"

namespace quendavor {
namespace {

const std::string journal_name(journal_table);

// Every account number the journal or the accounts know, with its rows as they are now and as
// the journal left them: its last entry since the last import (its seq and rows_after), else
// that import (its marker's seq and the rows it recorded), else none; and the format of the
// entry that tells, whose digest the rows are compared by.
const std::string accounts_now = std::string(R"sql(
WITH reset AS (
  SELECT coalesce(max(seq), 0) AS at FROM quendavor.journal WHERE account IS NULL
), reset_format AS (
  SELECT coalesce((SELECT format FROM quendavor.journal j, reset WHERE j.seq = reset.at), 2) AS f
), last AS (
  SELECT DISTINCT ON (account) account, seq, rows_after, format
  FROM quendavor.journal, reset
  WHERE account IS NOT NULL AND seq > reset.at
  ORDER BY account, seq DESC
), imported AS (
  SELECT acc_no, import_seq, rows_digest FROM quendavor.imported, reset WHERE import_seq = reset.at
), expected AS (
  SELECT coalesce(last.account, imported.acc_no) AS account,
         coalesce(last.seq, imported.import_seq) AS seq, last.seq IS NULL AS by_import,
         coalesce(last.rows_after, imported.rows_digest) AS rows_after,
         coalesce(last.format, (SELECT f FROM reset_format)) AS format
  FROM last FULL JOIN imported ON imported.acc_no = last.account
), numbers AS (
  SELECT account FROM expected UNION SELECT acc_no FROM quendavor.accounts
)
SELECT numbers.account, coalesce(expected.seq, 0), coalesce(expected.by_import, false),
       expected.rows_after, position IS NULL, coalesce(expected.format, 2)::int4, )sql") +
                                 account_columns + R"sql(
FROM numbers
LEFT JOIN expected ON expected.account = numbers.account
LEFT JOIN quendavor.accounts ON acc_no = numbers.account
ORDER BY numbers.account, position
)sql";

// The seal, position after position, with the digest of the entry sealed there.
constexpr const char* seal_in_order =
    "SELECT s.position, s.seq, s.digest, j.digest FROM quendavor.seals s "
    "LEFT JOIN quendavor.journal j ON j.seq = s.seq ORDER BY s.position";

// The first entry of format 3 that is an account's last since the last marker of every account
// and that the account's head does not hold, or a head that holds an entry the journal does not:
// the seq, and the account. The head is to the table what journal.head is to a file.
constexpr const char* heads_astray = R"sql(
WITH reset AS (
  SELECT coalesce(max(seq), 0) AS at FROM quendavor.journal WHERE account IS NULL
), last AS (
  SELECT DISTINCT ON (account) account, seq, digest, format
  FROM quendavor.journal, reset
  WHERE account IS NOT NULL AND seq > reset.at
  ORDER BY account, seq DESC
)
SELECT seq, account FROM (
  SELECT last.seq, last.account FROM last LEFT JOIN quendavor.account_heads h
    ON h.acc_no = last.account
  WHERE last.format = 3 AND (h.acc_no IS NULL OR h.last_seq <> last.seq
                             OR h.last_digest <> last.digest)
  UNION ALL
  SELECT h.last_seq, h.acc_no FROM quendavor.account_heads h, reset
  WHERE h.last_seq > reset.at AND NOT EXISTS (
    SELECT FROM quendavor.journal j WHERE j.seq = h.last_seq AND j.digest = h.last_digest)
) astray ORDER BY seq LIMIT 1
)sql";

// Entries neither sealed nor waiting to be, and entries both.
constexpr const char* seal_gaps =
    "SELECT (SELECT min(j.seq) FROM quendavor.journal j WHERE NOT EXISTS (SELECT FROM "
    "quendavor.seals s WHERE s.seq = j.seq) AND NOT EXISTS (SELECT FROM quendavor.unsealed u "
    "WHERE u.seq = j.seq)), (SELECT min(u.seq) FROM quendavor.unsealed u JOIN quendavor.seals s "
    "ON s.seq = u.seq)";

// Whether the row's own columns say what its entry says.
bool row_says(const journal_row& row, const entry_fields& e) {
  // A marker records what was found, not a change: its rows_before column must be null and its
  // rows_after column must equal the entry's found. Any other entry must match on both of its own
  // digests.
  bool marker = e.kind == entry_op::outside_change || e.kind == entry_op::upgrade;
  bool says =
      row.seq == e.seq && row.account == e.account && row.op == e.op && row.of == e.of &&
      row.rows_before == (marker ? std::nullopt : std::optional<std::string>(e.rows_before)) &&
      row.rows_after == std::optional<std::string>(marker ? e.found : e.rows_after);
  // Only rows of format 3 are held to prev and key. An entry whose key is an empty string has to
  // have null in the row.
  if (row.format != 3) return says;
  return says && row.prev == e.prev &&
         row.key == (e.key.empty() ? std::nullopt : std::optional<std::string>(e.key));
}

// The journal read through, entry after entry, into chain; the first problem into report.
void check_entries(db_connection& db, journal_chain& chain, journal_report& report) {
  auto problem = [&report](long seq, std::string why) {
    report.result = journal_report::verdict::problem;
    report.line = seq;
    report.problem = std::move(why);
  };
  journal_reading entries(db, "quendavor_verify_entries");
  // The two values are digests of no rows, one of each kind, which every_entry gives as the state
  // before an account's first entry when no import recorded one.
  if (store_error err =
          entries.open(every_entry(),
                       sql_values().text(digest().hex()).text(digest(digest_kind::sha256).hex()))) {
    report.result = journal_report::verdict::unreadable;
    report.problem = describe(err);
    return;
  }
  while (entries.next_entry()) {
    journal_row row = entries.row();
    entry_check check;
    entry_read read = read_entry(entries, &check, row.digests());
    // A failed fetch ends the pieces early and could make an intact entry look malformed, so the
    // reading's error is tested before the entry is judged.
    if (entries.error()) break;
    if (!read.is_entry) return problem(row.seq, "not a journal entry: " + read.problem);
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
    // A null pointer tells the chain that the row has no such value, as with account_left for a
    // marker of every account, or chained_to for format 2.
    if (!chain.add(row.seq, read, row.account_left ? &*row.account_left : nullptr,
                   row.chained_to ? &*row.chained_to : nullptr)) {
      return problem(chain.problem_line(), chain.problem());
    }
  }
  // next_entry returns false both at the end and on a failure, and the break above leads here too,
  // so only the error tells a complete pass from a broken one.
  if (entries.error()) {
    report.result = journal_report::verdict::unreadable;
    report.problem = describe(entries.error());
  }
}

// Every account now as the journal left it.
void check_accounts(db_connection& db, journal_report& report) {
  int account = 0;
  long seq = 0;
  bool by_import = false;
  std::string expected;
  digest now;
  bool any = false;
  bool differs = false;
  // Closes the account whose rows have been added up so far. any keeps it from comparing before
  // the first account has begun.
  auto settle = [&] {
    if (any && !differs && now.hex() != expected) differs = true;
  };
  store_error err = each_row(
      db, "quendavor_verify_accounts", accounts_now, {}, [&](const sql_result& rows, int row) {
        // each_row has no way to stop early, so once an account differs the remaining rows are
        // passed over, and account, seq and by_import go on describing that first one.
        if (differs) return;
        int this_account = rows.int4(row, 0);
        if (!any || this_account != account) {
          settle();
          if (differs) return;
          account = this_account;
          seq = static_cast<long>(rows.int8(row, 1));
          by_import = rows.boolean(row, 2);
          // The digest must be of the kind used by the entry that tells, SHA-256 for format 3 and
          // XXH3 otherwise, or unchanged rows would seem to differ.
          now = digest(rows.int4(row, 5) == 3 ? digest_kind::sha256 : digest_kind::xxh3);
          // No recorded digest means no rows are expected. For an account with two rows and no
          // entry or import, expected is the digest of nothing and seq is 0, so settle finds a
          // difference and the first message below is chosen.
          expected = rows.is_null(row, 3) ? digest(now.kind()).hex() : rows.bytes(row, 3);
          any = true;
        }
        // The left join gives such an account one row with a null position. Nothing is added, so
        // now stays the digest of no rows and still has to match expected.
        if (rows.boolean(row, 4)) return;  // no rows: the account is gone
        account_record record;
        read_account(rows, row, 6, record);
        add_row(now, record_line_text(record));
      });
  if (err) {
    report.result = journal_report::verdict::unreadable;
    report.problem = describe(err);
    return;
  }
  // The last account has no following row to close it.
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

// Each account's last entry as its head holds it.
void check_heads(db_connection& db, journal_report& report) {
  store_error err;
  // The query gives at most the one astray entry with the lowest seq; no row means that every head
  // agrees.
  sql_result astray = db.run(heads_astray, {}, err);
  if (err) {
    report.result = journal_report::verdict::unreadable;
    report.problem = describe(err);
    return;
  }
  if (astray.rows() == 0) return;
  report.result = journal_report::verdict::problem;
  report.line = static_cast<long>(astray.int8(0, 0));
  report.problem = "this entry, the last of account " + std::to_string(astray.int4(0, 1)) +
                   ", is not the one the account's head holds: it was changed, or taken out";
}

// The seal: positions 1, 2, 3, ... each binding its entry's digest to the position before, and
// every entry of the journal sealed once or waiting to be.
void check_seal(db_connection& db, journal_report& report) {
  auto problem = [&report](long seq, std::string why) {
    if (report.result != journal_report::verdict::clean) return;
    report.result = journal_report::verdict::problem;
    report.line = seq;
    report.problem = std::move(why);
  };
  std::int64_t place = 0;
  std::string chained = no_sha256_digest;
  store_error err = each_row(
      db, "quendavor_verify_seal", seal_in_order, {}, [&](const sql_result& rows, int row) {
        // A break in the chain carries into the positions after it, so rows after the first
        // problem are passed over and the place reported stays that of the break.
        if (report.result != journal_report::verdict::clean) return;
        auto seq = static_cast<long>(rows.int8(row, 1));
        // place counts rows, the column gives the stored position: with positions 1, 2, 4 the
        // third row has 3 against 4, and position 3 is reported missing. Positions gone from the
        // end leave no such gap; their entries, if still in the journal, are looked for by
        // seal_gaps.
        if (rows.int8(row, 0) != ++place) {
          return problem(seq, "the seal has no position " + std::to_string(place) +
                                  ": a position was taken out");
        }
        if (rows.is_null(row, 3)) {
          return problem(seq,
                         "the seal holds an entry the journal "
                         "does not: it was taken out");
        }
        // Each digest covers the one before it, the seq and the entry's digest, parted by spaces,
        // so a changed or moved entry no longer matches its position.
        chained =
            digest_of(chained + " " + std::to_string(seq) + " " + std::string(rows.bytes(row, 3)),
                      digest_kind::sha256);
        if (chained != rows.bytes(row, 2)) {
          return problem(seq,
                         "the seal does not hold this entry as it "
                         "was sealed: the entry, or the seal, was "
                         "changed");
        }
      });
  // Asked only once every position has held. The query always gives exactly one row, with null in
  // a column where nothing is amiss and otherwise the lowest seq concerned.
  if (!err && report.result == journal_report::verdict::clean) {
    sql_result gaps = db.run(seal_gaps, {}, err);
    if (!err && !gaps.is_null(0, 0)) {
      problem(static_cast<long>(gaps.int8(0, 0)),
              "this entry is neither sealed nor waiting to be: it was added outside the store");
    } else if (!err && !gaps.is_null(0, 1)) {
      problem(static_cast<long>(gaps.int8(0, 1)), "this entry is sealed and waits to be again");
    }
  }
  if (err) {
    report.result = journal_report::verdict::unreadable;
    report.problem = describe(err);
  }
}

}  // namespace

journal_report verify_db_journal_into(db_connection& db, journal_chain& chain, verify_where where,
                                      int account, long* account_last) {
  journal_report report;
  // Opened only for own_snapshot. Otherwise the caller's transaction has to be open already,
  // because the cursors of the passes cannot be declared outside one.
  read_snapshot reading(db);
  if (where == own_snapshot) {
    if (store_error err = reading.open()) {
      report.result = journal_report::verdict::unreadable;
      report.problem = describe(err);
      return report;
    }
  }
  check_entries(db, chain, report);
  if (report.result != journal_report::verdict::clean) return report;
  report.entries = chain.entries();
  report.notes = chain.notes();
  check_heads(db, report);
  if (report.result != journal_report::verdict::clean) return report;
  check_seal(db, report);
  if (report.result != journal_report::verdict::clean) return report;
  check_accounts(db, report);
  // Read in the same transaction as the passes and written only when all of them came out clean;
  // on any other verdict the caller's value is left as it was. An account without a head gives 0.
  if (account_last != nullptr && report.result == journal_report::verdict::clean) {
    store_error err;
    sql_result last = db.run(
        "SELECT coalesce((SELECT h.last_seq FROM quendavor.account_heads h WHERE h.acc_no = $1), "
        "0)",
        sql_values().int4(account), err);
    if (err) {
      report.result = journal_report::verdict::unreadable;
      report.problem = describe(err);
    } else {
      *account_last = static_cast<long>(last.int8(0, 0));
    }
  }
  return report;
}

journal_report verify_db_journal(db_connection& db, verify_where where) {
  journal_chain chain(entry_digests::of_account_rows);
  return verify_db_journal_into(db, chain, where);
}

store_error db_journal_head(db_connection& db, long& seq, std::string& digest) {
  // These values stand for an empty journal and remain when seal() gives a null seq. Being set
  // before the query, they also replace a head from an earlier call if it fails.
  seq = 0;
  digest = no_sha256_digest;
  store_error err;
  sql_result head = db.start("SELECT seq, digest FROM quendavor.seal()", {}, err);
  if (err) return err;
  if (!head.is_null(0, 0)) {
    seq = static_cast<long>(head.int8(0, 0));
    digest = head.bytes(0, 1);
  }
  return {};
}

// Looks at one seal only. Its digest folds in the positions before it, so a match speaks for the
// journal up to seq, provided the journal is verified as well: the stored seal is not recomputed
// here.
store_error db_journal_holds_head(db_connection& db, long seq, const std::string& digest) {
  store_error err;
  sql_result sealed =
      db.start("SELECT digest FROM quendavor.seals WHERE seq = $1", sql_values().int8(seq), err);
  if (err) return err;
  std::string head = std::to_string(seq) + ":" + digest;
  if (sealed.rows() == 0) {
    return failed_check("verify", journal_name,
                        "the journal's seal holds no entry " + std::to_string(seq) +
                            ", which head " + head +
                            " names: the journal is not the one whose "
                            "head was kept");
  }
  if (sealed.bytes(0, 0) != digest) {
    return failed_check("verify", journal_name,
                        "the journal's seal of entry " + std::to_string(seq) + " is " +
                            std::string(sealed.bytes(0, 0)) + ", not " + digest + " as head " +
                            head +
                            " has it: the journal up to it was changed "
                            "since that head was kept");
  }
  return {};
}

}  // namespace quendavor
