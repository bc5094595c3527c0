// Whether a change reads back as it was meant to in an export, as the file store's rewrite
// checks record.dat. A line added to the accounts must read back as its own record: the damaged
// stretches just before its place (a last line of an imported file cut short, above all) could
// take it in. And any change within the reach of a damaged stretch whose own bytes do not tell
// that it is damaged must leave that stretch damaged, and no removal may join a damaged stretch
// to the text before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db_store/connection.h"

namespace quendavor {

// Where a line goes after every other row.
inline constexpr std::int64_t after_every_row = INT64_MAX;

// Whether line, exported before position at after the damaged stretches between the last
// record before at and at, reads back as its own whole record; otherwise the error says why,
// in refusal's words.
[[nodiscard]] store_error check_read_back(db_connection& db, const std::string& line,
                                          std::int64_t at, const char* refusal);

// Called in a change's transaction once the row at position is changed or taken out: whether
// every damaged stretch within reach of its place still reads as damaged in an export.
// Otherwise the error names the damaged line, as the check numbers it. (A line added needs only
// check_read_back: a damaged stretch before the last record before it reads no further than
// that record, which holds every field a record needs.)
[[nodiscard]] store_error check_damaged_text_near(db_connection& db, std::int64_t position);

// Called before the rows at positions (in order) are taken out: whether a damaged stretch after
// them would then follow text that does not end a line (white space kept after a record, on the
// record's line), and be joined to it.
[[nodiscard]] store_error check_removal_joins_nothing(db_connection& db,
                                                      const std::vector<std::int64_t>& positions);

}  // namespace quendavor
