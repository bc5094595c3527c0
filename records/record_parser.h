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
  // The other numbers. The general parser reads them at once; a line of the usual form has
  // them only checked, and read by read_numbers when they are wanted.
  bool numbers_read = false;
  bool plain = false;  // a line of the usual form
  int age = 0;
  record_date dob;
  record_date deposit_date;
  double phone = 0;
  float amount = 0;
};

enum class parse_result { complete, damaged, incomplete };

// Parses the record whose first byte is at begin (trying the fast path for the usual line form
// first), in the bytes up to end; at_end says no
// bytes follow end. complete: out holds the record and newlines the line ends inside it.
// damaged: the bytes are no record (a number that does not fit, a missing "/", a field
// missing at the end of the file). incomplete: more bytes are needed to tell.
parse_result parse_record(const char* begin, const char* end, bool at_end, parsed_record& out,
                          long& newlines);

// The same, without the fast path for the usual line form; the reference the fast path is held
// to.
parse_result parse_record_generally(const char* begin, const char* end, bool at_end,
                                    parsed_record& out, long& newlines);

// Reads the numbers of record, if they are not read yet.
void read_numbers(parsed_record& record);

// Whether record.text is byte for byte the line the line format writes for the record, so a
// rewrite may copy it as it stands.
bool is_canonical(parsed_record& record);

// Copies the parsed record into record, words and numbers.
void store_record(parsed_record& parsed, account_record& record);

}  // namespace quendavor
