/*
 * Holds the store's named SQL statements. Each pairs its SQL with the types of its parameters, in
 * the order $1, $2 and on, so values travel beside the text and are not spliced into it. Changes
 * address a row by position, since account numbers may repeat. Locks come before the reads they
 * guard, number_in_use and journal_head, or two transactions could act on the same answer.
 */
#include "db_store/statements.h"

#include "db_store/account_rows.h"
#include "db_store/exported_rows.h"

namespace quendavor::statements {

// Two answers: may add, and may change or remove. INSERT is asked of any column because clerks
// hold it on listed columns only, for which has_table_privilege says false. Both answers need the
// journal's two tables, as insert_entry writes to both.
const statement may_change{"quendavor_may_change",
                           "SELECT has_any_column_privilege('quendavor.accounts', 'INSERT') AND "
                           "has_table_privilege('quendavor.journal', 'INSERT') AND "
                           "has_table_privilege('quendavor.journal_text', 'INSERT'), "
                           "has_column_privilege('quendavor.accounts', 'amount', 'UPDATE') AND "
                           "has_column_privilege('quendavor.accounts', 'address', 'UPDATE') AND "
                           "has_column_privilege('quendavor.accounts', 'phone', 'UPDATE') AND "
                           "has_table_privilege('quendavor.accounts', 'DELETE') AND "
                           "has_table_privilege('quendavor.journal', 'INSERT') AND "
                           "has_table_privilege('quendavor.journal_text', 'INSERT')",
                           ""};

const statement select_number{"quendavor_select_number",
                              std::string("SELECT ") + account_columns +
                                  " FROM quendavor.accounts WHERE acc_no = $1 ORDER BY position",
                              "int4"};

// Position comes first, so the account's columns start at 1 here and at 0 in select_number. FOR
// UPDATE holds the rows found until the transaction ends, but does not stop a new row with the
// same number.
const statement select_locked{
    "quendavor_select_locked",
    std::string("SELECT position, ") + account_columns +
        " FROM quendavor.accounts WHERE acc_no = $1 ORDER BY position FOR UPDATE",
    "int4"};

// Setting these columns fires accounts_respelled even when the values stay the same, so kept_text
// becomes NULL; space_after is kept.
const statement update_record{
    "quendavor_update_record",
    "UPDATE quendavor.accounts SET address = $2, phone = $3, amount = $4 WHERE position = $1",
    "int8, bytea, float8, float4"};

const statement delete_record{"quendavor_delete_record",
                              "DELETE FROM quendavor.accounts WHERE position = $1", "int8"};

// acc_no has no unique constraint, so a false answer holds only under the number's advisory lock.
const statement number_in_use{"quendavor_number_in_use",
                              "SELECT EXISTS (SELECT FROM quendavor.accounts WHERE acc_no = $1)",
                              "int4"};

// $1 is the lock class, $2 the key within it. It waits for another holder, and commit or rollback
// releases it.
const statement lock_for_transaction{"quendavor_lock_for_transaction",
                                     "SELECT pg_advisory_xact_lock($1, $2)", "int4, int4"};

// Position is left to the sequence, and kept_text and space_after stay NULL. The values must
// follow the order of account_columns.
const statement insert_record{
    "quendavor_insert_record",
    std::string("INSERT INTO quendavor.accounts (") + account_columns +
        ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14)",
    "int4, bytea, int4, int4, int4, int4, bytea, bytea, float8, bytea, float4, int4, int4, int4"};

const statement insert_record_at{
    "quendavor_insert_record_at",
    std::string("INSERT INTO quendavor.accounts (") + account_columns +
        ", position) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15)",
    "int4, bytea, int4, int4, int4, int4, bytea, bytea, float8, bytea, float4, int4, int4, int4, "
    "int8"};

// Guards insert_record_at: the primary key refuses a position another account holds, but not one a
// damaged stretch holds.
const statement position_in_use{
    "quendavor_position_in_use",
    "SELECT EXISTS (SELECT FROM quendavor.accounts WHERE position = $1) OR "
    "EXISTS (SELECT FROM quendavor.damaged WHERE position = $1)",
    "int8"};

// With accounts at 1 and 5 and stretches at 3, 6 and 7, $1 = 8 gives 6 and 7. The 0 serves when no
// account comes before, as the sequence starts at 1. A NULL space_after would otherwise make the
// whole concatenation NULL.
const statement damaged_before{
    "quendavor_damaged_before",
    "SELECT text || coalesce(space_after, ''::bytea) FROM quendavor.damaged WHERE position < $1 "
    "AND position > coalesce((SELECT max(position) FROM quendavor.accounts WHERE position < $1), "
    "0) ORDER BY position",
    "int8"};

// Passing back the position found steps to the next stretch before it.
const statement damaged_reading_on_before{
    "quendavor_damaged_reading_on_before",
    "SELECT position, text FROM quendavor.damaged WHERE reads_on AND position < $1 "
    "ORDER BY position DESC LIMIT 1",
    "int8"};

// Pages by position: the next batch starts at the last position plus one, and fewer than $2 rows
// means the end.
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

// The last column tells whether the row's bytes end a line. For an account, a NULL space_after
// gives true, as the line's own newline is written, and an empty one false. A stretch with no
// space after it is judged by its text.
const statement row_before{
    "quendavor_row_before",
    "SELECT position, damaged, "
    "coalesce(substring(ending FROM length(ending)) = '\\x0a'::bytea, true) FROM ("
    "(SELECT position, false AS damaged, space_after AS ending FROM quendavor.accounts "
    "WHERE position < $1 ORDER BY position DESC LIMIT 1) UNION ALL "
    "(SELECT position, true, coalesce(nullif(space_after, ''::bytea), text) FROM quendavor.damaged "
    "WHERE position < $1 ORDER BY position DESC LIMIT 1)) last ORDER BY position DESC LIMIT 1",
    "int8"};

// The inner LIMIT stops the scan, so a result of $3 means at least that many. Both ends are
// excluded.
const statement accounts_between{
    "quendavor_accounts_between",
    "SELECT count(*)::int4 FROM (SELECT FROM quendavor.accounts WHERE position > $1 AND "
    "position < $2 LIMIT $3) counted",
    "int8, int8, int4"};

const statement imported_last_position{
    "quendavor_imported_last_position",
    "SELECT coalesce((SELECT last_position FROM quendavor.imported_file LIMIT 1), 0)", ""};

const statement line_of_row{
    "quendavor_line_of_row",
    "SELECT (1 + coalesce((SELECT quendavor.line_ends(leading_space) FROM quendavor.imported_file "
    "LIMIT 1), 0) + coalesce((SELECT sum(quendavor.record_lines(kept_text, space_after)) FROM "
    "quendavor.accounts WHERE position < $1), 0) + coalesce((SELECT sum(lines) FROM "
    "quendavor.damaged WHERE position < $1), 0))::int8",
    "int8"};

// Asking gives the transaction an id if it has none yet.
const statement transaction_id{"quendavor_transaction_id", "SELECT pg_current_xact_id()::text", ""};

// Gives no row while the journal is empty.
const statement journal_head{"quendavor_journal_head",
                             "SELECT seq, digest FROM quendavor.journal ORDER BY seq DESC LIMIT 1",
                             ""};

// An entry without an account resets the state. With one at seq 10 and the account's own at 8 and
// 12, the answer is 12's rows_after; without 12, 8 is ignored and the digest imported under 10
// serves, or failing that $2.
const statement journal_account_state{
    "quendavor_journal_account_state",
    "WITH reset AS (SELECT coalesce(max(seq), 0) AS at FROM quendavor.journal "
    "WHERE account IS NULL) "
    "SELECT coalesce((SELECT rows_after FROM quendavor.journal, reset WHERE account = $1 AND "
    "seq > reset.at ORDER BY seq DESC LIMIT 1), (SELECT rows_digest FROM quendavor.imported, "
    "reset WHERE import_seq = reset.at AND acc_no = $1), $2) FROM reset",
    "int4, text"};

// One statement writes the entry and its first piece, so neither is stored alone. The foreign key
// is checked at commit, so the order of the two inserts does not matter.
const statement insert_entry{
    "quendavor_insert_entry",
    "WITH entry AS (INSERT INTO quendavor.journal (seq, account, op, of, rows_before, rows_after, "
    "digest) VALUES ($1, $2, $3, $4, $5, $6, $7)) "
    "INSERT INTO quendavor.journal_text (seq, piece, bytes) VALUES ($1, $8, $9)",
    "int8, int4, text, int8, text, text, text, int4, bytea"};

// The piece number must be new for its seq, and sets where journal_entries joins the bytes.
const statement insert_entry_piece{
    "quendavor_insert_entry_piece",
    "INSERT INTO quendavor.journal_text (seq, piece, bytes) VALUES ($1, $2, $3)",
    "int8, int4, bytea"};

// Holds pointers, not copies. A new statement is added by hand: one left out still compiles.
const std::vector<const statement*>& all() {
  static const std::vector<const statement*> every = {&may_change,
                                                      &select_number,
                                                      &select_locked,
                                                      &update_record,
                                                      &delete_record,
                                                      &number_in_use,
                                                      &lock_for_transaction,
                                                      &insert_record,
                                                      &insert_record_at,
                                                      &position_in_use,
                                                      &damaged_before,
                                                      &transaction_id,
                                                      &journal_head,
                                                      &journal_account_state,
                                                      &insert_entry,
                                                      &insert_entry_piece,
                                                      &damaged_reading_on_before,
                                                      &account_rows_from,
                                                      &damaged_rows_from,
                                                      &row_before,
                                                      &imported_last_position,
                                                      &line_of_row,
                                                      &accounts_between};
  return every;
}

}  // namespace quendavor::statements
