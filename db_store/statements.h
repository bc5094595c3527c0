// The statements the database store sends in its operations, each fixed text whose values go
// only as parameters of the types it names. The store prepares them all when it connects (and
// again whenever the connection is made anew), so an operation only binds and executes them.
#pragma once

#include <vector>

#include "db_store/connection.h"

namespace quendavor::statements {

// Whether the role may open accounts (column 0), and change and remove them (column 1); whether
// the accounts hold damaged text (column 2).
extern const statement may_change;
// A number's records, in order, as account columns.
extern const statement select_number;
// The records whose name is $1, letter case aside, every column, in order.
extern const statement select_name;
// The same, locked with the number for the transaction open.
extern const statement lock_number;
// The positions of a number's records, in order.
extern const statement positions_of_number;
// Whether a record has number $1.
extern const statement number_in_use;
// The store's functions (sql/change_functions.sql says what each does), each one transaction:
// $1..: their arguments, the change's key and whether the program checked the damaged text.
extern const statement change_rows;
extern const statement open_account;
extern const statement remove_account;
extern const statement undo_change;
// The change whose key is $1: its seq (no row: none has it).
extern const statement change_by_key;
// How many records the removal whose key is $1 removed.
extern const statement removed_by_key;
// Ends server process $1 that started at $2 and waits (5 s at most) until it is gone: true
// when it is (or was gone already).
extern const statement end_backend;
// A commit of this session's own, which the synchronous standby holds once it returns, and so
// every commit before it.
extern const statement replicated_barrier;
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

// Every statement above.
const std::vector<const statement*>& all();

}  // namespace quendavor::statements
