// One record of record.dat as the parsers leave it: the text of each field as the file holds
// it, the numbers read so far, and how the parse ended.
#pragma once

#include <array>
#include <string_view>

#include "records/record_fields.h"
#include "records/records.h"

namespace quendavor {

struct parsed_record {
  std::string_view text;                               // the record, first byte to last
  std::array<std::string_view, field_count> fields{};  // each field's text as in the file
  // The numbers; the words are left empty (store_record copies them). The account number is
  // always read; a line of the usual form has the others only checked, and read by
  // read_numbers when they are wanted.
  account_record values;
  field_set numbers_read = 0;             // which of the fields' numbers values holds
  bool plain = false;                     // a line of the usual form
  bool plain_integers_canonical = false;  // its ints written back as they stand
};

enum class parse_result {
  complete,
  damaged,    // the bytes are no record
  cut_short,  // the record went well until the end of the file came: damaged, but more bytes
              // after it could make it a record
  incomplete  // more bytes are needed to tell
};

}  // namespace quendavor
