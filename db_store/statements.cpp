/*
 * Defines the SQL the store prepares, each statement with its name, its text and the types of its
 * parameters in order. Reads go straight to the tables, while changes call functions in the
 * database that answer with a journal seq. Accounts and damaged stretches lie in two tables but
 * share one order of positions, so several statements consult both to find what stands at or
 * before a place. The list at the end gathers them for preparing.
 */
#include "db_store/statements.h"

#include "db_store/account_rows.h"
#include "db_store/exported_rows.h"

namespace quendavor::statements {

// The signatures must match the functions' argument types exactly, as PostgreSQL looks each
// function up by them and fails when there is none. Column 1 is true only if both changing and
// removing are allowed.
const statement may_change{
    "quendavor_may_change",
    "SELECT has_function_privilege('quendavor.open_account(bytea, bytea, boolean)', 'EXECUTE'), "
    "has_function_privilege('quendavor.change_rows(int4, bytea[], bytea[], text, text[], bytea, "
    "boolean)', 'EXECUTE') AND has_function_privilege('quendavor.remove_account(int4, bytea, "
    "boolean, bytea[])', 'EXECUTE'), EXISTS (SELECT FROM quendavor.damaged)",
    ""};

const statement select_number{"quendavor_select_number",
                              std::string("SELECT ") + account_columns +
                                  " FROM quendavor.accounts WHERE acc_no = $1 ORDER BY position",
                              "int4"};

// The database folds $1 itself, so the caller passes the name as typed.
const statement select_name{
    "quendavor_select_name",
    std::string("SELECT ") + account_columns +
        " FROM quendavor.accounts WHERE name_key = quendavor.fold_case($1) ORDER BY position",
    "bytea"};

const statement lock_number{
    "quendavor_lock_number",
    std::string("SELECT ") + account_columns + " FROM quendavor.lock_account($1)", "int4"};

const statement positions_of_number{
    "quendavor_positions_of_number",
    "SELECT position FROM quendavor.accounts WHERE acc_no = $1 ORDER BY position", "int4"};

const statement number_in_use{"quendavor_number_in_use",
                              "SELECT EXISTS (SELECT FROM quendavor.accounts WHERE acc_no = $1)",
                              "int4"};

const statement change_rows{
    "quendavor_change_rows",
    "SELECT seq, marked FROM quendavor.change_rows($1, $2, $3, $4, $5, $6, $7)",
    "int4, bytea[], bytea[], text, text[], bytea, boolean"};

const statement open_account{"quendavor_open_account",
                             "SELECT seq, taken, marked FROM quendavor.open_account($1, $2, $3)",
                             "bytea, bytea, boolean"};

const statement remove_account{
    "quendavor_remove_account",
    "SELECT seq, removed, marked FROM quendavor.remove_account($1, $2, $3, $4)",
    "int4, bytea, boolean, bytea[]"};

const statement undo_change{
    "quendavor_undo_change",
    "SELECT seq, put_at_end, marked FROM quendavor.undo_change($1, $2, $3, $4, $5)",
    "int8, int8, bytea, boolean, bytea[]"};

const statement change_by_key{"quendavor_change_by_key",
                              "SELECT seq FROM quendavor.journal WHERE change_key = $1", "bytea"};

// An entry whose "before" is an array counts its elements, so three records give 3; anything else
// there counts as one record.
const statement removed_by_key{
    "quendavor_removed_by_key",
    "SELECT CASE jsonb_typeof(e.entry::jsonb -> 'before') WHEN 'array' THEN "
    "jsonb_array_length(e.entry::jsonb -> 'before') ELSE 1 END::int4 FROM quendavor.journal j "
    "JOIN quendavor.journal_entries e ON e.seq = j.seq WHERE j.change_key = $1",
    "bytea"};

// A process number can be used again, so the start time must match too; otherwise a later session
// could be ended. With no such process the answer is true at once.
const statement end_backend{
    "quendavor_end_backend",
    "SELECT CASE WHEN EXISTS (SELECT FROM pg_stat_activity WHERE pid = $1 AND "
    "backend_start::text = $2) THEN pg_terminate_backend($1, 5000) ELSE true END",
    "int4, text"};

// Asking for the transaction id makes the server assign one, so the commit is written to the log
// and has something to wait for. A plain read would commit without waiting.
const statement replicated_barrier{"quendavor_replicated_barrier",
                                   "SELECT pg_current_xact_id()::text", ""};

const statement position_in_use{
    "quendavor_position_in_use",
    "SELECT EXISTS (SELECT FROM quendavor.accounts WHERE position = $1) OR "
    "EXISTS (SELECT FROM quendavor.damaged WHERE position = $1)",
    "int8"};

// With records at 10 and 20 and damage at 5, 12 and 15, position 20 gives 12 and 15. Where no
// record comes before, the lower bound is 0 and the damage from the start is given.
const statement damaged_before{
    "quendavor_damaged_before",
    "SELECT text || coalesce(space_after, ''::bytea) FROM quendavor.damaged WHERE position < $1 "
    "AND position > coalesce((SELECT max(position) FROM quendavor.accounts WHERE position < $1), "
    "0) ORDER BY position",
    "int8"};

const statement damaged_reading_on_before{
    "quendavor_damaged_reading_on_before",
    "SELECT position, text FROM quendavor.damaged WHERE reads_on AND position < $1 "
    "ORDER BY position DESC LIMIT 1",
    "int8"};

// The bound is inclusive, so a walk in batches goes on from one past the last position it read.
const statement account_rows_from{"quendavor_account_rows_from",
                                  "SELECT " + account_row_columns() +
                                      " FROM quendavor.accounts WHERE position >= $1 "
                                      "ORDER BY position LIMIT $2",
                                  "int8, int4"};

const statement damaged_rows_from{"quendavor_damaged_rows_from",
                                  std::string("SELECT ") + damaged_row_columns +
                                      " FROM quendavor.damaged WHERE position >= $1 "
                                      "ORDER BY position LIMIT $2",
                                  "int8, int4"};

// Takes the last row of each table, then the later of the two; no row comes back when nothing lies
// before $1. The ending is an account's space_after, or for damage its space_after unless null or
// empty, and then its text. Its last byte is compared with a newline. An account whose space_after
// is null counts as ending a line, but one whose space_after is empty does not.
const statement row_before{
    "quendavor_row_before",
    "SELECT position, damaged, "
    "coalesce(substring(ending FROM length(ending)) = '\\x0a'::bytea, true) FROM ("
    "(SELECT position, false AS damaged, space_after AS ending FROM quendavor.accounts "
    "WHERE position < $1 ORDER BY position DESC LIMIT 1) UNION ALL "
    "(SELECT position, true, coalesce(nullif(space_after, ''::bytea), text) FROM quendavor.damaged "
    "WHERE position < $1 ORDER BY position DESC LIMIT 1)) last ORDER BY position DESC LIMIT 1",
    "int8"};

// Both ends are left out. The inner LIMIT stops the scan, so asking whether there is at least one
// costs no full count.
const statement accounts_between{
    "quendavor_accounts_between",
    "SELECT count(*)::int4 FROM (SELECT FROM quendavor.accounts WHERE position > $1 AND "
    "position < $2 LIMIT $3) counted",
    "int8, int8, int4"};

// The inner select stands as a value, so a row with 0 comes back even when the table is empty.
const statement imported_last_position{
    "quendavor_imported_last_position",
    "SELECT coalesce((SELECT last_position FROM quendavor.imported_file LIMIT 1), 0)", ""};

// Lines count from 1: two line ends in the leading space and three one-line accounts before the
// row give 1 + 2 + 3 = 6. A sum over no rows is null, hence each coalesce.
const statement line_of_row{
    "quendavor_line_of_row",
    "SELECT (1 + coalesce((SELECT quendavor.line_ends(leading_space) FROM quendavor.imported_file "
    "LIMIT 1), 0) + coalesce((SELECT sum(quendavor.record_lines(kept_text, space_after)) FROM "
    "quendavor.accounts WHERE position < $1), 0) + coalesce((SELECT sum(lines) FROM "
    "quendavor.damaged WHERE position < $1), 0))::int8",
    "int8"};

// A statement added above must be listed here too, or it will not be prepared with the rest.
const std::vector<const statement*>& all() {
  static const std::vector<const statement*> every = {
      &may_change,         &select_number,     &lock_number,    &positions_of_number,
      &number_in_use,      &change_rows,       &open_account,   &remove_account,
      &undo_change,        &change_by_key,     &removed_by_key, &end_backend,
      &replicated_barrier, &position_in_use,   &damaged_before, &damaged_reading_on_before,
      &account_rows_from,  &damaged_rows_from, &row_before,     &imported_last_position,
      &line_of_row,        &accounts_between,  &select_name};
  return every;
}

}  // namespace quendavor::statements
