// Parses one record of record.dat the way the reading format
// "%d %s %d/%d/%d %d %s %s %lf %s %f %d/%d/%d" of glibc reads it: any white space, line ends
// included, separates fields; a number ends where it cannot go on; a "/" follows its number
// directly. Two mends: a number that does not fit its type makes the record damaged, and so
// does a line end between a date's "/" and the number after it, so a last line cut short at
// "12/25/" never takes the line after it for its year.
#pragma once

#include <string_view>

#include "records/parsed_record.h"

namespace quendavor {

// Parses the record whose first byte is at begin, in the bytes up to end, trying the fast path
// for the usual line form first; at_end says no bytes follow end. complete: out holds the
// record and newlines the line ends inside it.
parse_result parse_record(const char* begin, const char* end, bool at_end, parsed_record& out,
                          long& newlines);

// The same without the fast path: the reference the fast path is held to.
parse_result parse_record_generally(const char* begin, const char* end, bool at_end,
                                    parsed_record& out, long& newlines);

// Reads the numbers of the fields wanted, those not read yet.
void read_numbers(parsed_record& record, field_set wanted = all_fields);

// Whether record.text is byte for byte the line the line format writes for the record, so a
// rewrite may copy it as it stands.
bool is_canonical(parsed_record& record);

// Copies the fields wanted of the parsed record into record, words and numbers; the others
// of record are left as they were.
void store_record(parsed_record& parsed, account_record& record, field_set wanted = all_fields);

}  // namespace quendavor
