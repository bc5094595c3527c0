/*
 * Checks the stored records by reading them in file order through a server-side cursor, a batch at
 * a time, and reports damaged rows, words over their limit and account numbers used again. The
 * query works out line numbers, word lengths and first uses, so the loop only compares and counts.
 * Everything is read inside one read_snapshot.
 */
#include "db_store/db_check.h"

#include "db_store/exported_rows.h"
#include "db_store/transaction.h"
#include "records/check_findings.h"
#include "records/record_fields.h"

namespace quendavor {
namespace {

// Bounds the rows held in memory, and a batch smaller than this tells the loop that the cursor is
// at its end.
constexpr int batch_rows = 1000;

// Every row in the file's order: the line it takes in an export, whether it is damaged, and
// for a record its number, the line of the first record with that number and its words'
// lengths. A row's lines are the line ends it writes, its white space included; one that ends
// without a line end before a row added after the imported file's last gives that row one.
constexpr const char* declare_rows = R"sql(
DECLARE quendavor_check NO SCROLL CURSOR FOR
WITH edges AS (
  SELECT coalesce((SELECT last_position FROM quendavor.imported_file LIMIT 1), 0) AS last,
         coalesce((SELECT quendavor.line_ends(leading_space) FROM quendavor.imported_file
                   LIMIT 1), 0) AS leading
), ordered AS (
  SELECT position, acc_no, quendavor.record_lines(kept_text, space_after) AS lines,
         space_after IS NOT NULL
           AND substring(space_after FROM length(space_after)) <> '\x0a'::bytea AS open_ended,
         length(name) AS name, length(address) AS address,
         length(citizenship_no) AS citizenship_no, length(account_type) AS account_type
  FROM quendavor.accounts
  UNION ALL
  SELECT position, NULL, lines,
         substring(coalesce(nullif(space_after, ''::bytea), text)
                   FROM length(coalesce(nullif(space_after, ''::bytea), text))) <> '\x0a'::bytea,
         NULL, NULL, NULL, NULL
  FROM quendavor.damaged
), followed AS (
  SELECT *, lead(position) OVER (ORDER BY position) AS next FROM ordered
), numbered AS (
  SELECT followed.*,
         1 + edges.leading
           + coalesce(sum(lines + CASE WHEN open_ended AND next > edges.last THEN 1 ELSE 0 END)
                        OVER (ORDER BY position
                              ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING), 0) AS line
  FROM followed, edges
)
SELECT line::int8, acc_no IS NULL, acc_no, name, address, citizenship_no, account_type,
       (first_value(line) OVER (PARTITION BY acc_no ORDER BY position))::int8
FROM numbered ORDER BY position
)sql";

struct word_column {
  int column;
  field_index field;
};
// The numbers are zero-based places in the cursor's SELECT list, so a change to that list must be
// matched here.
constexpr word_column word_columns[] = {
    {3, field_name}, {4, field_address}, {5, field_citizenship_no}, {6, field_account_type}};

}  // namespace

store_error check_records(db_connection& db,
                          const std::function<void(long, const std::string&)>& report,
                          check_counts& counts, const progress_report& told) {
  counts = {};
  // Must live until the last fetch, since a cursor declared without hold lasts only as long as its
  // transaction.
  read_snapshot reading(db);
  store_error err = reading.open();
  if (err) return err;
  std::int64_t total = 0;
  // The total serves progress alone, so the count is skipped when nobody is told.
  if (told && (err = count_every_row(db, total))) return err;
  if ((err = db.run(declare_rows))) return err;
  const std::string fetch = "FETCH FORWARD " + std::to_string(batch_rows) + " FROM quendavor_check";
  for (;;) {
    sql_result rows = db.run(fetch.c_str(), {}, err);
    if (err) return err;
    for (int row = 0; row < rows.rows(); ++row) {
      long line = static_cast<long>(rows.int8(row, 0));
      // Damaged rows carry null for the number and lengths, so they must be left before those
      // columns are read.
      if (rows.boolean(row, 1)) {
        report(line, finding_text(check_finding::damaged, {"an export"}));
        ++counts.damaged;
        continue;
      }
      ++counts.records;
      for (const word_column& w : word_columns) {
        auto bytes = static_cast<std::size_t>(rows.int4(row, w.column));
        const field_description& f = record_fields[w.field];
        // A word exactly at its limit passes; with a limit of 40, 41 bytes are reported.
        if (bytes > f.limit) {
          report(line, finding_text(check_finding::over_limit,
                                    {f.name, std::to_string(bytes), std::to_string(f.limit)}));
          ++counts.long_words;
        }
      }
      long first = static_cast<long>(rows.int8(row, 7));
      if (first != line) {
        report(line, finding_text(check_finding::used_again,
                                  {std::to_string(rows.int4(row, 2)), std::to_string(first)}));
        ++counts.duplicates;
      }
    }
    long done = counts.records + counts.damaged;
    if (told) told({.rows = done, .done = done, .total = total});
    // 2500 rows come as 1000, 1000 and 500, and the short batch ends the loop. With exactly 2000,
    // a third fetch returns none and ends it.
    if (rows.rows() < batch_rows) return {};
  }
}

}  // namespace quendavor
