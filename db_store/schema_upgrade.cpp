/*
 * Brings stored accounts from the older layout to the newer one in two stages. The first runs two
 * scripts, rebuilds each account's line through a cursor and a temporary table, then verifies the
 * journal and refuses on any verdict but clean. The second writes the marker, whose digest covers
 * the lines the first stored. Neither begins or ends a transaction: the cursor and the
 * drop-on-commit table need one already open, and an error leaves the rollback to the caller.
 */
#include "db_store/schema_upgrade.h"

#include "db_store/account_rows.h"
#include "db_store/db_journal_check.h"
#include "db_store/sql_texts.h"
#include "records/record_line.h"

namespace quendavor {
namespace {

const std::string database(database_name);
constexpr int batch_rows = 4096;

// COPY's text format turns the doubled backslash back into one, so bytea input sees \x and two
// digits a byte: the bytes 4a 09 go out as \\x4a09. In hex, a tab or newline within a line cannot
// split the COPY row.
void put_hex(std::string& out, std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  out += "\\\\x";
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
}

// Each account's line in the line format, read through a cursor, written through a table of the
// upgrade's own, a batch at a time.
store_error write_lines(db_connection& db) {
  if (store_error err = db.run(
          "CREATE TEMPORARY TABLE quendavor_lines (position int8, line bytea) ON COMMIT DROP")) {
    return err;
  }
  const std::string declare = std::string("DECLARE quendavor_upgrade NO SCROLL CURSOR FOR ") +
                              "SELECT position, " + account_columns + " FROM quendavor.accounts";
  if (store_error err = db.run(declare.c_str())) return err;
  const std::string fetch =
      "FETCH FORWARD " + std::to_string(batch_rows) + " FROM quendavor_upgrade";
  for (;;) {
    store_error err;
    sql_result batch = db.run(fetch.c_str(), {}, err);
    if (err) return err;
    if (batch.rows() == 0) break;
    if ((err = db.run("COPY pg_temp.quendavor_lines FROM STDIN"))) return err;
    std::string rows;
    for (int row = 0; row < batch.rows(); ++row) {
      account_record record;
      // Column 0 is the position, so the account's own columns start at 1.
      read_account(batch, row, 1, record);
      rows += std::to_string(batch.int8(row, 0)) + "\t";
      put_hex(rows, record_line_text(record));
      rows += "\n";
    }
    if ((err = db.copy_data(rows))) return err;
    if ((err = db.end_copy())) return err;
    // A short batch is the last. With 8192 accounts, two full batches pass and the third fetch,
    // which is empty, ends the loop above.
    if (batch.rows() < batch_rows) break;
  }
  if (store_error err = db.run("CLOSE quendavor_upgrade")) return err;
  return db.run(
      "UPDATE quendavor.accounts a SET line = l.line FROM pg_temp.quendavor_lines l "
      "WHERE a.position = l.position");
}

}  // namespace

store_error upgrade_from_version_2(db_connection& db) {
  if (store_error err = db.run_script(sql::version_3)) return err;
  if (store_error err = db.run_script(sql::upgrade_2)) return err;
  if (store_error err = write_lines(db)) return err;
  journal_report report = verify_db_journal(db, already_in_transaction);
  if (report.result == journal_report::verdict::clean) return {};
  std::string where = report.line > 0 ? " (seq " + std::to_string(report.line) + ")" : "";
  return failed_check("upgrade", database,
                      "its journal does not verify" + where + ": " + report.problem +
                          "; the upgrade would hide it, so nothing was changed "
                          "(quendavor-journal verify, with the quendavor that made it, tells "
                          "more)");
}

// With no accounts array_agg gives null, which coalesce makes an empty array, so the digest still
// has an argument.
store_error mark_the_upgrade(db_connection& db) {
  return db.run(
      "SELECT quendavor.mark_every_account('upgrade', (SELECT quendavor.rows_digest("
      "coalesce(array_agg(line ORDER BY position), '{}')) FROM quendavor.accounts))");
}

}  // namespace quendavor
