// Moving a record file into the database and out again. An import reads the file with the
// program's own reader and keeps everything in it: every record as an account row, every
// damaged stretch as a row of its raw bytes, each in its place in the file's order, and what the
// file store's rewrite copies as it stands (the records and white space within the reach of
// damaged text, white space past 64 KiB) as the file held it. An export writes what that rewrite
// would write of the same rows: every account in the line format unless its row kept the file's
// bytes, every damaged stretch byte for byte, so export(import(f)) is a rewrite of f.
#pragma once

#include <string>

#include "db_store/connection.h"
#include "db_store/transfer_progress.h"

namespace quendavor {

struct transfer_counts {
  long records = 0;
  long damaged = 0;  // damaged stretches
};

// Loads the record file at path, in one transaction, reading it once. A store that holds
// accounts (or damaged rows) already is refused unless replace, which replaces them; the journal
// is kept, and marks the import. Empty when loaded; otherwise the store is as it was. told (if
// set) hears how far the reading has come, every thousand records or so, then of each step
// after it.
[[nodiscard]] store_error import_records(db_connection& db, const std::string& path, bool replace,
                                         transfer_counts& counts, const progress_report& told = {});
// The same from fd (standard input, say), which stays the caller's, read from where it stands
// to its end; name is what errors call it.
[[nodiscard]] store_error import_records_from(db_connection& db, int fd, const std::string& name,
                                              bool replace, transfer_counts& counts,
                                              const progress_report& told = {});

// Writes the accounts as a record file at path, replacing it in one rename once it is synced
// (mode 0600 for a new file, the old one's mode otherwise). The rows are read in one
// read-only transaction, a batch at a time. Empty when written; otherwise path is as it was.
// told (if set) hears of each batch, out of every row the snapshot holds.
[[nodiscard]] store_error export_records(db_connection& db, const std::string& path,
                                         transfer_counts& counts, const progress_report& told = {});

}  // namespace quendavor
