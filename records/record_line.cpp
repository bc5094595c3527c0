/*
 * Turns a record into its text line by walking the record_fields table, so the order of the fields
 * is that of the table. The writers take a bare pointer, check no room and return the end of what
 * they wrote, which is where the next one starts. append_record_line therefore asks
 * record_line_room for the upper bound first, writes into the grown string and then trims it.
 */
#include "records/record_line.h"

#include <cstring>

#include "records/number_text.h"

namespace quendavor {
namespace {

char* write_date(char* out, const record_date& date) {
  out = write_integer(out, date.month);
  *out++ = '/';
  out = write_integer(out, date.day);
  *out++ = '/';
  return write_integer(out, date.year);
}

}  // namespace

std::size_t record_line_room(const account_record& record) {
  std::size_t room = field_count;  // the blanks and the newline
  for (const field_description& f : record_fields) {
    switch (f.kind) {
      case field_kind::integer:
        room += integer_room;
        break;
      case field_kind::word:
        room += (record.*f.word).size();
        break;
      case field_kind::date:
        // Three numbers and the two slashes between them.
        room += 3 * integer_room + 2;
        break;
      case field_kind::real:
      case field_kind::single_real:
        room += fixed_room;
        break;
    }
  }
  return room;
}

char* write_field(char* out, const field_description& f, const account_record& record) {
  switch (f.kind) {
    case field_kind::integer:
      return write_integer(out, record.*f.integer);
    case field_kind::word: {
      const std::string& word = record.*f.word;
      std::memcpy(out, word.data(), word.size());
      return out + word.size();
    }
    case field_kind::date:
      return write_date(out, record.*f.date);
    case field_kind::real:
      return write_fixed(out, record.*f.real, 6);
    case field_kind::single_real:
      return write_fixed(out, record.*f.single_real, 6);
  }
  return out;
}

char* write_record_line(char* out, const account_record& record) {
  for (const field_description& f : record_fields) {
    out = write_field(out, f, record);
    *out++ = ' ';
  }
  // The blank after the last field becomes the newline, so the line has exactly field_count
  // separators, as record_line_room counts.
  out[-1] = '\n';
  return out;
}

void append_record_line(std::string& out, const account_record& record) {
  std::size_t start = out.size();
  out.resize(start + record_line_room(record));
  // Shrinks the string from the upper bound to the bytes written.
  out.resize(static_cast<std::size_t>(write_record_line(out.data() + start, record) - out.data()));
}

std::string record_line_text(const account_record& record) {
  std::string line;
  append_record_line(line, record);
  line.pop_back();
  return line;
}

}  // namespace quendavor
