// How far damaged text can reach into what follows it. A record that could not be read may have
// looked up to the record limit past its first byte, so what follows a damaged line, as far as
// that, can decide how the line reads, unless the line's own bytes already tell that it is no
// record. Whoever writes record files anew keeps what lies within that reach as it stands, and
// reads a damaged line's reach again after changing anything in it.
#pragma once

#include <cstddef>
#include <string_view>

#include "records/record_reader.h"

namespace quendavor {

// How many bytes, from the first byte of a record that could not be read, it may have looked at.
inline constexpr std::size_t damaged_reach = record_reader::record_limit + 1;
// White space longer than this is kept as it stands when a record file is written anew.
inline constexpr std::size_t white_space_bound = 64 * 1024;

// Whether a damaged stretch's bytes from its unreadable record's first byte (from_record, up to
// its line end, at most one byte past the reach) tell by themselves that it is no record: true
// when they are no record whatever follows, or when they fill the reach alone.
bool tells_it_is_damaged(std::string_view from_record);

// Whether window, the bytes from a damaged record's first byte as they would stand (at most the
// reach), would read as a record; at_end: nothing follows them.
bool reads_as_record(std::string_view window, bool at_end);

// Whether line (its newline included), added right after before, reads back as its own whole
// record: a record cut short at the end of before (a last line without its end) could take it
// in. before is the text from the first such record on; what precedes it cannot reach the line.
bool reads_back_as_its_own(std::string_view before, std::string_view line);

}  // namespace quendavor
