// The journal's schema: the fields an entry may have, those an entry of each op must have and
// may have besides, and the forms of its small values (a digest, an amount, white space).
#pragma once

#include <cstdint>
#include <string_view>

#include "journal/entry_reader.h"

namespace quendavor {

// The fields an entry may have, in the order the program writes them.
enum class entry_field {
  seq,
  time,
  clerk,
  host,
  op,
  account,
  amount,
  of,
  before,
  after,
  at,
  respelled,
  white_space,
  found,
  file_before,
  file_after,
  rows_before,
  rows_after,
  prev,
  none
};
inline constexpr const char* entry_field_names[] = {
    "seq",         "time",       "clerk",       "host",       "op",        "account",     "amount",
    "of",          "before",     "after",       "at",         "respelled", "white_space", "found",
    "file_before", "file_after", "rows_before", "rows_after", "prev"};
inline constexpr int entry_field_count = static_cast<int>(entry_field::none);

// The field of that name; none when no entry has one.
entry_field entry_field_named(std::string_view name);

// A set of fields, one bit each.
inline std::uint32_t field_bit(entry_field f) {
  return 1u << static_cast<int>(f);
}

// What an entry of an op must have, and what it may have besides.
struct op_fields {
  std::uint32_t required, allowed;
};
op_fields fields_of(entry_op op, entry_digests digests);

// Whether text is a digest as an entry writes it: 32 hex digits, in lower case.
bool is_digest(std::string_view text);
// Whether text is white space only, as the record reader reads it.
bool is_white_space(std::string_view text);
// Whether text is an amount as an entry writes it: a decimal number, negative where the clerk
// typed one so.
bool is_amount(std::string_view text);

}  // namespace quendavor
