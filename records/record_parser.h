// Parses one record of record.dat the way the reading format
// "%d %s %d/%d/%d %d %s %s %lf %s %f %d/%d/%d" reads it: any white space, line ends included,
// separates fields; a number ends where it cannot go on; a "/" follows its number directly.
#pragma once

#include <array>
#include <string_view>

#include "records/records.h"

namespace quendavor {

// The fields of a record in the order of the line.
enum record_field {
  field_acc_no,
  field_name,
  field_dob_month,
  field_dob_day,
  field_dob_year,
  field_age,
  field_address,
  field_citizenship_no,
  field_phone,
  field_account_type,
  field_amount,
  field_deposit_month,
  field_deposit_day,
  field_deposit_year,
  field_count
};

struct parsed_record {
  std::string_view text;                               // the record, first byte to last
  std::array<std::string_view, field_count> fields{};  // each field's text as in the file
  int acc_no = 0;
  int age = 0;
  record_date dob;
  record_date deposit_date;
  double phone = 0;
  float amount = 0;
};

enum class parse_result { complete, damaged, incomplete };

// Parses the record whose first byte is at begin, in the bytes up to end; at_end says no
// bytes follow end. complete: out holds the record and newlines the line ends inside it.
// damaged: the bytes are no record (a number that does not fit, a missing "/", a field
// missing at the end of the file). incomplete: more bytes are needed to tell.
parse_result parse_record(const char* begin, const char* end, bool at_end, parsed_record& out,
                          long& newlines);

// Copies the parsed record into record, words included.
void store_record(const parsed_record& parsed, account_record& record);

}  // namespace quendavor
