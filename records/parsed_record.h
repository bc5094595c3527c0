// One record of record.dat as the parsers leave it: the text of each field as the file holds
// it, the numbers read so far, and how the parse ended.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "records/record_fields.h"
#include "records/records.h"

namespace quendavor {

// Where the fields of a line the fast path took stand.
struct plain_fields {
  std::uint8_t start[field_count];  // each field's first byte, from the line's first
  std::uint8_t length;              // the line's bytes before its newline
  int acc_no;
};

struct parsed_record {
  std::string_view text;  // the record, first byte to last
  // Field i's text as in the file.
  std::string_view field(std::size_t i) const {
    if (!plain) return fields[i];
    std::size_t to = i + 1 < field_count ? layout.start[i + 1] - 1u : layout.length;
    return {text.data() + layout.start[i], to - layout.start[i]};
  }
  std::array<std::string_view, field_count> fields{};  // for a record not plain: field's texts
  plain_fields layout{};                               // for a plain one: where they stand
  // The numbers; the words are left empty (store_record copies them). The account number is
  // always read; a line of the usual form has the others only checked, and read by
  // read_numbers when they are wanted.
  account_record values;
  field_set numbers_read = 0;  // which of the fields' numbers values holds
  bool plain = false;          // a line of the usual form
  // For a line of the usual form: whether the line is written back as it stands, when that
  // was told already (by a thread that checked it ahead).
  bool canonical_known = false;
  bool canonical = false;
  // The record's text as the reading's record_text_writer wrote it ahead, in the thread that
  // checked its line; null when it was not written ahead.
  std::string_view written;
};

enum class parse_result {
  complete,
  damaged,    // the bytes are no record
  cut_short,  // the record went well until the end of the file came: damaged, but more bytes
              // after it could make it a record
  incomplete  // more bytes are needed to tell
};

}  // namespace quendavor
