// The statements the database store sends in its operations, each fixed text whose values go
// only as parameters of the types it names. The store prepares them all when it connects (and
// again whenever the connection is made anew), so an operation only binds and executes them.
#pragma once

#include <vector>

#include "db_store/connection.h"

namespace quendavor::statements {

// Whether the role may open accounts (column 0), and change and remove them (column 1).
extern const statement may_change;
// A number's records, in order, as account columns.
extern const statement select_number;
// The same, locked for the transaction, with the position first.
extern const statement select_locked;
// $1: position; $2, $3, $4: the new address, phone and balance.
extern const statement update_record;
// $1: position.
extern const statement delete_record;
// Whether a record has number $1.
extern const statement number_in_use;
// $1, $2: the advisory lock's class and key, for the transaction.
extern const statement lock_for_transaction;
// A record, as the account columns, added after every other.
extern const statement insert_record;
// The same at a position of its own ($15), put back where it was.
extern const statement insert_record_at;
// Whether position $1 is a record's or a damaged stretch's.
extern const statement position_in_use;
// The damaged stretches before position $1 and after the last record before it, in order, each
// with the white space an export writes after it.
extern const statement damaged_before;
// The last damaged stretch before position $1 whose own bytes do not tell that it is damaged:
// its position and text.
extern const statement damaged_reading_on_before;
// The next rows from position $1 on, at most $2, as account_row_columns() and
// damaged_row_columns read them.
extern const statement account_rows_from;
extern const statement damaged_rows_from;
// The last row before position $1: its position, whether it is damaged, and whether what an
// export writes of it ends a line.
extern const statement row_before;
// How many accounts lie between positions $1 and $2, counted up to $3.
extern const statement accounts_between;
// The position of the imported file's last row (0: none).
extern const statement imported_last_position;
// The line on which the row at position $1 starts in an export.
extern const statement line_of_row;
// The transaction's id, as text.
extern const statement transaction_id;
// The journal's last entry: its seq and digest.
extern const statement journal_head;
// $1: an account; the digest of its rows as the journal left them: as its last entry since the
// last import left them, else as that import did, else $2 (the digest of no rows).
extern const statement journal_account_state;
// An entry's row: seq, account, op, of, rows_before, rows_after, digest; with the last piece of
// its text: its number and bytes.
extern const statement insert_entry;
// A piece of an entry's text before its last: seq, piece, bytes.
extern const statement insert_entry_piece;

// Every statement above.
const std::vector<const statement*>& all();

}  // namespace quendavor::statements
