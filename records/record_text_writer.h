// Writes a text of each record a reading gives (the customer list's line of it). A reader that
// checks record.dat's lines in threads has each record's text written in the thread that
// checked its line, ahead of the screen that prints it; so the functions here are called from
// several threads at once, and must change nothing they share.
#pragma once

#include <cstddef>

#include "records/parsed_record.h"
#include "records/record_fields.h"

namespace quendavor {

class record_text_writer {
 public:
  virtual ~record_text_writer() = default;
  // The fields the text is made of: a reading that gives values reads only these.
  virtual field_set fields() const = 0;
  // The most bytes write takes for record.
  virtual std::size_t room(const parsed_record& record) const = 0;
  // Writes record's text at out, with room(record) bytes there, reading the numbers it needs
  // (read_numbers); returns the end.
  virtual char* write(parsed_record& record, char* out) const = 0;
};

}  // namespace quendavor
