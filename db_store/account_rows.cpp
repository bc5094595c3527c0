/*
 * Moves account records to and from binary rows and parameters. for_each_field visits the fields
 * in line order, and the C++ type of each picks its SQL type at compile time. Nothing is matched
 * by name, so the column lists here, the readers and add_account_values must all keep the same
 * order.
 */
#include "db_store/account_rows.h"

#include "records/record_fields.h"

namespace quendavor {

// Ten fields make 14 columns, since each of the two dates takes three.
const char* const account_columns =
    "acc_no, name, dob_month, dob_day, dob_year, age, address, citizenship_no, phone, "
    "account_type, amount, deposit_month, deposit_day, deposit_year";

namespace {

// Each field's columns, in line order.
constexpr const char* field_columns[field_count] = {"acc_no",
                                                    "name",
                                                    "dob_month, dob_day, dob_year",
                                                    "age",
                                                    "address",
                                                    "citizenship_no",
                                                    "phone",
                                                    "account_type",
                                                    "amount",
                                                    "deposit_month, deposit_day, deposit_year"};

}  // namespace

std::string columns_of(field_set wanted) {
  std::string columns;
  for (std::size_t i = 0; i < field_count; ++i) {
    // Bit i stands for field i: a mask of 5 (bits 0 and 2) gives "acc_no, dob_month, dob_day,
    // dob_year".
    if ((wanted & (1u << i)) == 0) continue;
    if (!columns.empty()) columns += ", ";
    columns += field_columns[i];
  }
  return columns;
}

void read_account(const sql_result& rows, int row, int first, account_record& record) {
  read_fields(rows, row, first, all_fields, record);
}

void read_fields(const sql_result& rows, int row, int first, field_set wanted,
                 account_record& record) {
  int column = first;
  for_each_field(record, [&](std::size_t i, const field_description&, auto& value) {
    // An unwanted field returns before column moves on, because the row has no column for it. With
    // mask 5 and first 2, acc_no comes from column 2 and the birth date from 3, 4 and 5.
    if ((wanted & (1u << i)) == 0) return;
    using kind = std::remove_reference_t<decltype(value)>;
    if constexpr (std::is_same_v<kind, int>) {
      value = rows.int4(row, column++);
    } else if constexpr (std::is_same_v<kind, std::string>) {
      value = rows.bytes(row, column++);
    } else if constexpr (std::is_same_v<kind, record_date>) {
      value.month = rows.int4(row, column++);
      value.day = rows.int4(row, column++);
      value.year = rows.int4(row, column++);
    } else if constexpr (std::is_same_v<kind, double>) {
      value = rows.float8(row, column++);
    } else {
      // A field of any type not named above is read as float4.
      value = rows.float4(row, column++);
    }
  });
}

void add_account_values(sql_values& values, const account_record& record) {
  for_each_field(record, [&](std::size_t, const field_description&, const auto& value) {
    using kind = std::remove_cvref_t<decltype(value)>;
    // The record is const here, so kind must have const stripped as well as the reference, or no
    // branch would match its type.
    if constexpr (std::is_same_v<kind, int>) {
      values.int4(value);
    } else if constexpr (std::is_same_v<kind, std::string>) {
      values.bytes(value);
    } else if constexpr (std::is_same_v<kind, record_date>) {
      // One field becomes three parameters, in the month, day, year order of the column list.
      values.int4(value.month).int4(value.day).int4(value.year);
    } else if constexpr (std::is_same_v<kind, double>) {
      values.float8(value);
    } else {
      values.float4(value);
    }
  });
}

}  // namespace quendavor
