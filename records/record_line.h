// Writes records in the line format of record.dat,
// "%d %s %d/%d/%d %d %s %s %lf %s %f %d/%d/%d\n", byte for byte as that format writes them.
#pragma once

#include <string>

#include "records/record_fields.h"
#include "records/records.h"

namespace quendavor {

// The most bytes record's line can take.
std::size_t record_line_room(const account_record& record);

// Writes record as one line, its newline included, at out, which has record_line_room bytes
// of room; returns the end of the line.
char* write_record_line(char* out, const account_record& record);

// Writes the one field f of record as the line has it; returns the end.
char* write_field(char* out, const field_description& f, const account_record& record);

// Appends record to out as one line, its newline included.
void append_record_line(std::string& out, const account_record& record);

// Record's line, without its newline: as a store keeps it, or a journal entry quotes it.
std::string record_line_text(const account_record& record);

}  // namespace quendavor
