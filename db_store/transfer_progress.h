// How far a long task of the database tools has come (an import, an export, a check), told to
// whoever shows it now and then while the task runs.
#pragma once

#include <cstdint>
#include <functional>

namespace quendavor {

struct transfer_progress {
  long rows = 0;  // rows read or written so far
  // How much of the whole is done, out of total, in the units the whole is known in: the file's
  // bytes for an import, rows for an export or a check; total is 0 when it cannot be known (an
  // import from a pipe).
  std::int64_t done = 0;
  std::int64_t total = 0;
  bool in_bytes = false;  // done and total are the file's bytes
  // Once every row is in: what the task does then (null while rows are moving).
  const char* step = nullptr;
};

// Told of each step of a task; empty when nobody listens.
using progress_report = std::function<void(const transfer_progress&)>;

}  // namespace quendavor
