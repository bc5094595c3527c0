// The numbers of a line the fast path took, read from their texts when they are wanted: the
// check of the line only made sure they are numbers of the usual form.
#pragma once

#include "records/parsed_record.h"
#include "records/record_fields.h"

namespace quendavor {

// Reads into record.values the numbers of the fields wanted that are not read yet, of a
// record the fast path took.
void read_plain_numbers(parsed_record& record, field_set wanted);

}  // namespace quendavor
