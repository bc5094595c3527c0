// The usual line of record.dat, parsed fast: one record ending in a newline, one blank between
// fields, plain numbers ('-' allowed; no '+', no exponent), fewer than plain_reach bytes, as
// nearly every line the program writes is. It is checked on the classes of its bytes
// (byte_classes), and on nothing past its newline; what this takes, the general parser reads
// as the same record, and what it refuses is left to the general parser.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/byte_classes.h"
#include "records/instruction_set.h"
#include "records/parsed_record.h"

namespace quendavor {

// The fast path takes lines of fewer bytes than this, the newline included.
inline constexpr std::size_t plain_reach = 256;

// A line the fast path takes holds at least this many bytes from the first byte of each of its
// first seven fields (the account number to the phone) to its newline, that included: the
// shortest fields after the phone ("1.0 t 1.0 1/1/1") take that many. So that many can be
// read at once from any of them.
inline constexpr std::size_t plain_field_reach = 16;

// Checks the line whose first byte is bytes[at], of the size bytes there are, on classes
// (classified over [at, min(size, at + plain_reach)) at least) with set's instructions. True
// with fields set when the line has the usual form and its newline comes before size.
bool check_plain_line(const char* bytes, std::size_t at, std::size_t size,
                      const byte_classes& classes, instruction_set set, plain_fields& fields);

// Fills out's texts and account number from a line the fast path took; returns its newline.
inline const char* take_plain_line(const char* line, const plain_fields& fields,
                                   parsed_record& out) {
  out.layout = fields;
  out.text = {line, fields.length};
  out.values.acc_no = fields.acc_no;
  out.numbers_read = 1u << field_acc_no;
  out.plain = true;
  out.canonical_known = false;
  return line + fields.length;
}

// Parses the line at begin if it has the usual form and its newline comes before end,
// classifying its bytes itself: fills out's texts and account number, checks every other
// number without reading it, and returns the newline; null for any other line.
const char* parse_plain_line(const char* begin, const char* end, parsed_record& out);

// A line of a stretch of bytes that the fast path took: where its first byte is, its fields,
// and, if asked for, whether it is written back as it stands.
struct plain_line_entry {
  plain_fields fields;
  std::uint32_t at;
  bool canonical;
};

// The most lines the fast path can take in size bytes: the shortest it takes has 32.
constexpr std::size_t plain_lines_room(std::size_t size) {
  return size / 32 + 1;
}

// Checks each line of bytes[0, size) that ends there, from its first byte that is not white
// space (where a reader would start a record), classifying the bytes into classes a block at a
// time. Writes an entry into out (room for plain_lines_room(size)) for each line taken, in
// order, telling whether it is canonical when canonical_wanted; returns how many.
std::size_t check_plain_lines(const char* bytes, std::size_t size, byte_classes& classes,
                              instruction_set set, bool canonical_wanted, plain_line_entry* out);

}  // namespace quendavor
