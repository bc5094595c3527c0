// An account record as a row of quendavor.accounts: the columns in the order of the line's
// fields, each of the type record.dat's format implies (int4 numbers and dates, bytea words,
// which keep every byte a file's word may hold, a NUL or Latin-1 included; float8 phone;
// float4 balance), read and written through the one description of the fields.
#pragma once

#include "db_store/connection.h"
#include "records/record_fields.h"
#include "records/records.h"

namespace quendavor {

// The account columns, in line order, for a select list or an insert.
extern const char* const account_columns;
// How many columns account_columns names.
inline constexpr int account_column_count = 14;

// Reads the account columns of row, starting at column first, into record.
void read_account(const sql_result& rows, int row, int first, account_record& record);

// The columns of the fields wanted, in line order, for a select list.
std::string columns_of(field_set wanted);
// Reads the columns columns_of(wanted) names, starting at column first, into record's fields;
// the others are left as they were.
void read_fields(const sql_result& rows, int row, int first, field_set wanted,
                 account_record& record);

// Adds record's fields as the next values, in the order of account_columns.
void add_account_values(sql_values& values, const account_record& record);

}  // namespace quendavor
