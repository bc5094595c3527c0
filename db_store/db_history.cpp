/*
 * Reads an account's past and present through cursors that run inside the one snapshot open()
 * takes, so open() has to come first and every later call sees the same state. through makes a
 * streaming pass over the entries and lets took choose which of them are read a second time for
 * their raw text.
 */
#include "db_store/db_history.h"

#include "db_store/account_rows.h"
#include "records/record_line.h"

namespace quendavor {

store_error db_history::open() {
  return snapshot_.open();
}

store_error db_history::rows_now(const std::function<void(std::string_view)>& line) {
  return each_row(db_, "quendavor_history_rows",
                  std::string("SELECT ") + account_columns +
                      " FROM quendavor.accounts WHERE acc_no = $1 ORDER BY position",
                  sql_values().int4(account_), [&line](const sql_result& rows, int row) {
                    account_record record;
                    read_account(rows, row, 0, record);
                    line(record_line_text(record));
                  });
}

store_error db_history::through(entry_sink& sink,
                                const std::function<bool(const entry_read&)>& took,
                                entry_text* text) {
  journal_reading entries(db_, "quendavor_history_entries");
  if (store_error err = entries.open(entries_where("j.account = $1 OR j.account IS NULL"),
                                     sql_values().int4(account_))) {
    return err;
  }
  while (entries.next_entry()) {
    long seq = entries.row().seq;
    entry_read read = read_entry(entries, &sink, entry_digests::of_account_rows);
    if (entries.error()) break;
    if (!read.is_entry || !took(read) || text == nullptr) continue;
    // The reading only goes forward and read_entry has used its pieces, so the text is fetched
    // again by seq. each_row closes its cursor at the end, which frees the name for the next
    // entry.
    store_error err =
        each_row(db_, "quendavor_history_text",
                 "SELECT bytes FROM quendavor.journal_text WHERE seq = $1 ORDER BY piece",
                 sql_values().int8(seq),
                 [text](const sql_result& rows, int row) { text->piece(rows.bytes(row, 0)); });
    if (err) return err;
    text->end();
  }
  return entries.error();
}

}  // namespace quendavor
