/*
 * Turns the journal table into a stream by fetching from database cursors in fixed batches. Both
 * selections give one row for each piece of text, with the entry's columns repeated on it, sorted
 * by seq and piece, and journal_reading relies on that to find where an entry ends. It needs
 * open() first, then next_entry() for each entry and next() for its pieces. each_row is the
 * plainer loop, for selections whose rows need no such grouping.
 */
#include "db_store/db_journal_read.h"

namespace quendavor {
namespace {

// How many pieces a fetch brings: pieces are at most 16 KiB, so a batch is at most 2 MiB.
constexpr int batch_rows = 128;

// Counted from 0, the place of t.bytes in both selections. next_entry reads the columns before it
// by number too, so the two lists must change together.
constexpr int bytes_column = 13;

std::optional<std::string> text_or_null(const sql_result& rows, int row, int column) {
  if (rows.is_null(row, column)) return std::nullopt;
  return std::string(rows.bytes(row, column));
}

}  // namespace

// The two nulls hold the places of account_left and chained_to, which this selection does not work
// out.
std::string entries_where(const char* where) {
  return std::string(
             "SELECT j.seq, j.account, j.op, j.of, j.rows_before, j.rows_after, j.digest, "
             "NULL::text, j.format::int4, NULL::text, j.prev, encode(j.change_key, 'hex'), "
             "t.piece, t.bytes FROM quendavor.journal j "
             "LEFT JOIN quendavor.journal_text t ON t.seq = j.seq WHERE ") +
         where + " ORDER BY j.seq, t.piece";
}

std::string every_entry() {
  // reset_at: the last marker of every account (an import, the upgrade) up to each entry. An
  // account's first entry after it starts from the rows it recorded, or from none, and (format
  // 3) chains to it; a marker of every account chains to the entry before it.
  return R"sql(
WITH marked AS (
  SELECT seq, account, op, of, rows_before, rows_after, digest, format, prev, change_key,
         max(CASE WHEN account IS NULL THEN seq END) OVER (ORDER BY seq) AS reset_at,
         lag(digest) OVER (ORDER BY seq) AS digest_before
  FROM quendavor.journal
), entries AS (
  SELECT *,
         CASE WHEN lag(seq) OVER account_order > coalesce(reset_at, 0)
              THEN lag(rows_after) OVER account_order END AS entry_left,
         CASE WHEN lag(seq) OVER account_order > coalesce(reset_at, 0)
              THEN lag(digest) OVER account_order END AS account_digest_before
  FROM marked
  WINDOW account_order AS (PARTITION BY account ORDER BY seq)
)
SELECT e.seq, e.account, e.op, e.of, e.rows_before, e.rows_after, e.digest,
       CASE WHEN e.account IS NOT NULL
            THEN coalesce(e.entry_left, i.rows_digest, CASE e.format WHEN 3 THEN $2 ELSE $1 END)
       END,
       e.format::int4,
       CASE WHEN e.format <> 3 THEN NULL
            WHEN e.account IS NULL THEN coalesce(e.digest_before, repeat('0', 64))
            ELSE coalesce(e.account_digest_before, r.digest, repeat('0', 64)) END,
       e.prev, encode(e.change_key, 'hex'),
       t.piece, t.bytes
FROM entries e
LEFT JOIN quendavor.imported i ON i.import_seq = e.reset_at AND i.acc_no = e.account
LEFT JOIN marked r ON r.seq = e.reset_at
LEFT JOIN quendavor.journal_text t ON t.seq = e.seq
ORDER BY e.seq, t.piece
)sql";
}

store_error each_row(db_connection& db, const char* cursor, const std::string& select,
                     const sql_values& values,
                     const std::function<void(const sql_result&, int)>& row) {
  const std::string name(cursor);
  if (store_error err =
          db.run(("DECLARE " + name + " NO SCROLL CURSOR FOR " + select).c_str(), values)) {
    return err;
  }
  const std::string fetch = "FETCH FORWARD " + std::to_string(batch_rows) + " FROM " + name;
  for (;;) {
    store_error err;
    sql_result rows = db.run(fetch.c_str(), {}, err);
    if (err) return err;
    for (int k = 0; k < rows.rows(); ++k) row(rows, k);
    // A short batch is the last: 300 rows come as 128, 128 and 44, while 256 rows need a third,
    // empty fetch to show the end.
    if (rows.rows() < batch_rows) break;
  }
  return db.run(("CLOSE " + name).c_str());
}

journal_reading::~journal_reading() {
  // A lost connection has taken the cursor with it. A destructor has nobody to report a failure
  // to, so the result is dropped.
  if (open_ && !db_.lost()) (void)db_.run(("CLOSE " + std::string(cursor_)).c_str());
}

store_error journal_reading::open(const std::string& selection, const sql_values& values) {
  fetch_ = "FETCH FORWARD " + std::to_string(batch_rows) + " FROM " + cursor_;
  store_error err = db_.run(
      ("DECLARE " + std::string(cursor_) + " NO SCROLL CURSOR FOR " + selection).c_str(), values);
  open_ = !err;
  return err;
}

bool journal_reading::have_row() {
  if (at_ < batch_.rows()) return true;
  if (done_ || err_) return false;
  // This replaces the batch and ends the views into the old one, which is why a piece is stepped
  // past only when the caller asks for more.
  batch_ = db_.run(fetch_.c_str(), {}, err_);
  at_ = 0;
  if (err_) {
    batch_ = {};
    return false;
  }
  done_ = batch_.rows() < batch_rows;
  return batch_.rows() > 0;
}

// If entry 5 has three rows and the caller took one piece, given_ steps past that row, the loop
// passes the other two, and at_ stops on the first row of entry 6.
bool journal_reading::next_entry() {
  if (given_) {
    ++at_;
    given_ = false;
  }
  while (in_entry_ && have_row() && seq_at(at_) == row_.seq) ++at_;
  in_entry_ = false;
  if (!have_row()) return false;
  row_.seq = seq_at(at_);
  row_.account = batch_.is_null(at_, 1) ? std::nullopt : std::optional<int>(batch_.int4(at_, 1));
  row_.op = batch_.bytes(at_, 2);
  row_.of = batch_.is_null(at_, 3) ? 0 : static_cast<long>(batch_.int8(at_, 3));
  row_.rows_before = text_or_null(batch_, at_, 4);
  row_.rows_after = text_or_null(batch_, at_, 5);
  row_.digest = batch_.bytes(at_, 6);
  row_.account_left = text_or_null(batch_, at_, 7);
  row_.format = batch_.is_null(at_, 8) ? 2 : batch_.int4(at_, 8);
  row_.chained_to = text_or_null(batch_, at_, 9);
  row_.prev = text_or_null(batch_, at_, 10);
  row_.key = text_or_null(batch_, at_, 11);
  in_entry_ = true;
  return true;
}

bool journal_reading::next(std::string_view& piece) {
  if (!in_entry_) return false;
  if (given_) {
    ++at_;
    given_ = false;
  }
  // At the first row of the next entry this stops without moving on, and next_entry starts from
  // there. Null bytes mean that the left join found no text, so the entry has no pieces.
  if (!have_row() || seq_at(at_) != row_.seq || batch_.is_null(at_, bytes_column)) {
    return false;
  }
  piece = batch_.bytes(at_, bytes_column);
  given_ = true;
  return true;
}

}  // namespace quendavor
