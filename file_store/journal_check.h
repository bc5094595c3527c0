// Checking the journal against itself and against record.dat, and undoing one of its
// changes. Both read the journal a line at a time, so memory holds its longest line.
#pragma once

#include <string>
#include <vector>

#include "files/store_error.h"
#include "journal/journal.h"
#include "store/store_listener.h"

namespace quendavor {

struct journal_report {
  enum class verdict { clean, problem, unreadable };
  verdict result = verdict::clean;
  long entries = 0;
  long line = 0;                     // the line of the problem (0: the journal as a whole)
  std::string problem{};             // the first problem found, or why it cannot be read
  std::vector<std::string> notes{};  // what a clean journal is worth knowing
};

// Checks journal.jsonl of the working directory: every line an entry, seq 1, 2, 3, ... with no
// gap, each line's prev the digest of the line before, each change starting from the
// record.dat the one before left (or a marker saying why not), and record.dat now as the last
// entry left it. An unfinished last line, and a last entry never committed (record.dat as
// it was before it), are clean and noted.
journal_report verify_journal(store_listener* listener);

// Undoes change seq of the journal, if its account is still as that change left it and it
// was not undone already: an opening removes the account, a removal puts its lines back at
// the end of record.dat, a change or transaction restores the lines it replaced. The undo goes
// through the locked commit and is journaled as an undo of seq. Empty when done (undo_seq
// then holds its own seq); otherwise nothing was changed and the error says why.
[[nodiscard]] store_error undo_change(long seq, store_listener* listener, long& undo_seq);

}  // namespace quendavor
