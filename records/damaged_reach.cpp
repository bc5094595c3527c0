/*
 * Decides by trial parsing how bytes near damaged text would read: two functions parse a single
 * window once, and the last reads a joined text record by record.
 */
#include "records/damaged_reach.h"

#include <string>

#include "records/record_parser.h"

namespace quendavor {

bool tells_it_is_damaged(std::string_view from_record) {
  if (from_record.size() > damaged_reach) return true;  // its record is cut off by the limit
  parsed_record parsed;
  long newlines = 0;
  return parse_record(from_record.data(), from_record.data() + from_record.size(), false, parsed,
                      newlines) == parse_result::damaged;
}

bool reads_as_record(std::string_view window, bool at_end) {
  parsed_record parsed;
  long newlines = 0;
  return parse_record(window.data(), window.data() + window.size(), at_end, parsed, newlines) ==
         parse_result::complete;
}

bool reads_back_as_its_own(std::string_view before, std::string_view line) {
  std::string text;
  text.reserve(before.size() + line.size());
  text.append(before).append(line);
  record_reader reader(text, nullptr);
  parsed_record parsed;
  bool own = false;
  while (reader.next(parsed) == record_reader::result::record) {
    // Overwritten for each record, so the last one read decides. With 100 bytes before and a line
    // of 41, it must start at offset 100 and hold 40 bytes, the newline being the 1.
    own = reader.record_offset() == static_cast<off_t>(before.size()) &&
          parsed.text.size() + before.size() + 1 == text.size();
  }
  return own;
}

}  // namespace quendavor
