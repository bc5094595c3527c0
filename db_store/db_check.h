// Checking the accounts in the database as quendavor-check checks a record file: every damaged
// stretch, every account number used more than once and every word over its limit, each with
// the line it takes in an export. The rows are read in one read-only transaction, a batch at
// a time.
#pragma once

#include <functional>
#include <string>

#include "db_store/connection.h"
#include "db_store/transfer_progress.h"

namespace quendavor {

struct check_counts {
  long records = 0;
  long damaged = 0;
  long duplicates = 0;
  long long_words = 0;

  long problems() const { return damaged + duplicates + long_words; }
};

// Calls report(line, message) for each problem, in the order of the rows. Empty when every
// row was read. told (if set) hears of each batch, out of every row the snapshot holds.
[[nodiscard]] store_error check_records(db_connection& db,
                                        const std::function<void(long, const std::string&)>& report,
                                        check_counts& counts, const progress_report& told = {});

}  // namespace quendavor
