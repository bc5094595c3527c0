// Whether a line added to the accounts reads back as its own record in an export: the damaged
// stretches just before its place (a last line of an imported file cut short, above all) could
// take it in, as they would in record.dat.
#pragma once

#include <cstdint>
#include <string>

#include "db_store/connection.h"

namespace quendavor {

// Where a line goes after every other row.
inline constexpr std::int64_t after_every_row = INT64_MAX;

// Whether line, exported before position at after the damaged stretches between the last
// record before at and at, reads back as its own whole record; otherwise the error says why,
// in refusal's words.
[[nodiscard]] store_error check_read_back(db_connection& db, const std::string& line,
                                          std::int64_t at, const char* refusal);

}  // namespace quendavor
