/*
 * Answers both questions by parsing the bytes afresh and keeping only the verdict, not the fields.
 */
#include "records/damaged_reach.h"

#include "records/record_parser.h"

namespace quendavor {

bool tells_it_is_damaged(std::string_view from_record) {
  if (from_record.size() > damaged_reach) return true;  // its record is cut off by the limit
  parsed_record parsed;
  long newlines = 0;
  // Passing false for at_end says more bytes may follow, so a record merely cut short is not taken
  // for a damaged one.
  return parse_record(from_record.data(), from_record.data() + from_record.size(), false, parsed,
                      newlines) == parse_result::damaged;
}

bool reads_as_record(std::string_view window, bool at_end) {
  parsed_record parsed;
  long newlines = 0;
  return parse_record(window.data(), window.data() + window.size(), at_end, parsed, newlines) ==
         parse_result::complete;
}

}  // namespace quendavor
