// The usual line of record.dat parsed fast: one record ending in a newline, a single blank
// between fields, its numbers plain ('-' allowed; no '+', no exponent). Nearly every line of a
// file the program wrote has this form. Whatever this takes, the general parser would read as
// the same record; whatever it refuses, the general parser decides.
#pragma once

#include "records/parsed_record.h"

namespace quendavor {

// Parses the line at begin if it has the usual form and its newline comes before end. Fills
// out's texts and account number, checks every other number without reading it, and returns
// the newline; null for any other line.
const char* parse_plain_line(const char* begin, const char* end, parsed_record& out);

// Reads the numbers of a record parse_plain_line took.
void read_plain_numbers(parsed_record& record, field_set wanted);

// Whether a record parse_plain_line took is written back as it stands: integers without
// leading zeros, reals with six decimals that are the value's own.
bool plain_line_is_canonical(parsed_record& record);

}  // namespace quendavor
