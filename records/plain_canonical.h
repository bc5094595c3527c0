// Whether a line the fast path took is written back as it stands by the line format: its
// integers without leading zeros, its reals with the six decimals "%f" writes for the value
// they read as. A rewrite copies such a line instead of writing it anew.
#pragma once

#include "records/parsed_record.h"

namespace quendavor {

// For a record the fast path took.
bool plain_line_is_canonical(parsed_record& record);

// For the line whose first byte is at line, its fields where fields says.
bool plain_fields_canonical(const char* line, const plain_fields& fields);

}  // namespace quendavor
