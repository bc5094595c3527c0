// A change of journal.jsonl undone in a rewrite of record.dat, for an undo and, in thought,
// for verify: the lines of the change's account restored in place, taken out (an opening
// undone) or put back where they were (a removal undone), and, for an undo that gives
// record.dat back byte for byte, the entry's edits reversed. Used inside the file store only.
#pragma once

#include <sys/types.h>

#include <string>

#include "file_store/record_rewrite.h"
#include "files/store_error.h"
#include "journal/entry_parts.h"
#include "journal/journal.h"

namespace quendavor {

// An undo's plan, from the entry it undoes: the lines a removal took out, put back where they
// were, and, for an undo that gives record.dat back byte for byte, the entry's edits reversed.
class undo_plan : public rewrite_plan {
 public:
  // parts: the entry's, read with target's small fields; exact: byte for byte.
  undo_plan(entry_parts& parts, const entry_fields& target, bool exact);
  bool next_line(long& position, std::string& line) override;
  bool next_edit(bool white_space, edit& e) override;
  bool exact() const override { return exact_; }

 private:
  entry_parts& parts_;
  bool puts_back_;
  bool exact_;
  off_t line_at_ = 0;
  long next_position_ = 0;
  long left_in_run_ = 0;
};

// The lines of target's account, undone in file (which follows an undo_plan of the same
// parts): restored in place, taken out, or put back by the plan. change gets the undo's entry.
// Empty when done; otherwise the refusal, with its reason.
[[nodiscard]] store_error undo_lines(record_rewrite& file, const entry_fields& target,
                                     entry_parts& parts, journal_change& change);

}  // namespace quendavor
