/*
 * Appends entries to the journal table within the transaction the caller has open. Each append
 * first takes the journal lock and reads the last entry's seq and digest, then sends the new
 * entry's text out in pieces while digesting it, and ends by adding the row that carries the
 * digest. That digest becomes the next entry's prev, which chains the table together. When an
 * account's rows are not what the journal last recorded, a marker goes in ahead of the change and
 * takes a seq of its own.
 */
#include "db_store/db_journal.h"

#include <climits>

#include "db_store/locks.h"
#include "db_store/statements.h"

namespace quendavor {
namespace {

// The size of a piece of an entry's text: a batch of pieces read back stays small.
constexpr std::size_t piece_size = 16 * 1024;

const std::string journal_name(journal_table);

// A row's columns before they are bound: an account of nullopt, an of of 0 and an empty digest
// string each go in as SQL null.
struct entry_row {
  long seq = 0;
  std::optional<int> account{};
  std::string op{};
  long of = 0;
  std::string rows_before{};  // empty: none
  std::string rows_after{};
};

// The text of one entry going into quendavor.journal_text as it is made: each full piece is
// added at once, the last one with the entry's row, so no entry is ever held whole.
class entry_text_out {
 public:
  entry_text_out(db_connection& db, long seq) : db_(db), seq_(seq) {}

  static bool put_piece(void* to, std::string_view bytes) {
    return static_cast<entry_text_out*>(to)->put(bytes);
  }
  bool put(std::string_view bytes) {
    digest_.add(bytes);
    while (!bytes.empty()) {
      // A full piece is flushed only once more bytes come, so finish has the last piece left to
      // write. With 40000 bytes, pieces 0 and 1 take 16384 each and 7232 stay pending for piece 2.
      if (pending_.size() == piece_size && !flush()) return false;
      std::size_t room = std::min(piece_size - pending_.size(), bytes.size());
      pending_.append(bytes.substr(0, room));
      bytes.remove_prefix(room);
    }
    return true;
  }
  // A failed piece's error, if one failed.
  const store_error& error() const { return err_; }

  // Adds row, with the last piece and the digest of the whole text; digest gets it.
  store_error finish(const entry_row& row, std::string& digest) {
    // A piece that failed earlier surfaces here, so add_marker can ignore the result of put.
    if (err_) return err_;
    digest = digest_.hex();
    sql_values values;
    values.int8(row.seq);
    if (row.account) {
      values.int4(*row.account);
    } else {
      values.null_int4();
    }
    values.text(row.op);
    if (row.of != 0) {
      values.int8(row.of);
    } else {
      values.null_int8();
    }
    for (const std::string* rows : {&row.rows_before, &row.rows_after}) {
      if (rows->empty()) {
        values.null_text();
      } else {
        values.text(*rows);
      }
    }
    values.text(digest).int4(piece_).bytes(pending_);
    return db_.run(statements::insert_entry, values);
  }

 private:
  bool flush() {
    err_ = db_.run(statements::insert_entry_piece,
                   sql_values().int8(seq_).int4(piece_++).bytes(pending_));
    pending_.clear();
    return !err_;
  }

  db_connection& db_;
  long seq_;
  int piece_ = 0;
  std::string pending_;
  quendavor::digest digest_;
  store_error err_;
};

struct journal_head {
  long seq = 0;
  std::string prev = no_digest;
  std::string account_after;  // the account's rows as the journal left them
};

// The seq after seq, if there is one.
store_error next_seq(long& seq) {
  // Tested before the increment, as a signed long pushed past LONG_MAX is undefined behaviour.
  if (seq == LONG_MAX) {
    return failed_check("write", journal_name,
                        journal_name + ": its last seq, " + std::to_string(seq) +
                            ", leaves no seq for another entry");
  }
  ++seq;
  return {};
}

store_error lock_and_read_head(db_connection& db, std::optional<int> account, journal_head& head) {
  if (store_error err = lock_journal(db, head.seq, head.prev)) return err;
  // A marker for the whole store is compared with no single account's rows, so account_after stays
  // empty.
  if (!account) return {};
  store_error err;
  sql_result state = db.run(statements::journal_account_state,
                            sql_values().int4(*account).text(digest().hex()), err);
  if (err) return err;
  head.account_after = state.bytes(0, 0);
  return {};
}

store_error add_marker(db_connection& db, journal_head& head, std::optional<int> account,
                       const std::string& found) {
  if (store_error err = next_seq(head.seq)) return err;
  std::string text =
      marker_text(head_now(head.seq), "outside-change", 0, found, head.prev, account);
  entry_text_out out(db, head.seq);
  out.put(text);
  // A marker puts the digest it found in rows_after and leaves rows_before empty; row_says in the
  // journal check expects just that.
  entry_row row{.seq = head.seq, .account = account, .op = "outside-change", .rows_after = found};
  // head.prev becomes the marker's own digest, so an entry added next links to the marker.
  return out.finish(row, head.prev);
}

}  // namespace

store_error lock_journal(db_connection& db, long& head_seq, std::string& head_digest) {
  head_seq = 0;
  head_digest = no_digest;
  // The lock comes before the head is read; otherwise two transactions could read the same head
  // and both build the same seq on it.
  if (store_error err =
          db.run(statements::lock_for_transaction, sql_values().int4(journal_lock_class).int4(0))) {
    return err;
  }
  store_error err;
  sql_result last = db.run(statements::journal_head, {}, err);
  if (err) return err;
  if (last.rows() == 1) {
    head_seq = static_cast<long>(last.int8(0, 0));
    head_digest = last.bytes(0, 1);
  }
  return {};
}

store_error add_journal_entry(db_connection& db, journal_change& change,
                              const std::string& rows_before, const std::string& rows_after,
                              long& seq, bool* marked) {
  if (marked != nullptr) *marked = false;
  journal_head head;
  if (store_error err = lock_and_read_head(db, change.account, head)) return err;
  // With the head at seq 7, a mismatch puts the marker at 8 and the change at 9; without one the
  // change gets 8.
  if (head.account_after != rows_before) {
    if (store_error err = add_marker(db, head, change.account, rows_before)) return err;
    if (marked != nullptr) *marked = true;
  }
  if (store_error err = next_seq(head.seq)) return err;
  entry_text_out out(db, head.seq);
  bool written = write_entry(head_now(head.seq), &change, rows_before, rows_after, head.prev,
                             entry_text_out::put_piece, &out, entry_digests::of_account_rows);
  // A database error is returned ahead of the message below, which speaks only of lines set aside.
  if (out.error()) return out.error();
  if (!written) {
    return failed_check("write", journal_name,
                        "the entry's lines, set aside while it was made, could not be read back");
  }
  entry_row row{.seq = head.seq,
                .account = change.account,
                .op = change.op,
                .of = change.of,
                .rows_before = rows_before,
                .rows_after = rows_after};
  std::string digest;
  if (store_error err = out.finish(row, digest)) return err;
  seq = head.seq;
  return {};
}

store_error add_import_marker(db_connection& db, const std::string& found, long& seq) {
  journal_head head;
  if (store_error err = lock_and_read_head(db, std::nullopt, head)) return err;
  if (store_error err = add_marker(db, head, std::nullopt, found)) return err;
  seq = head.seq;
  return {};
}

}  // namespace quendavor
