// What a rewrite puts in besides what its caller writes, for an undo: lines put back at their
// positions and, for an undo that gives record.dat back byte for byte, the edits of the change
// undone, reversed, which the rewrite applies instead of tidying anything itself. Positions
// count the records and damaged stretches before a line, the lines put back among them.
#pragma once

#include <string>
#include <string_view>

namespace quendavor {

class rewrite_plan {
 public:
  virtual ~rewrite_plan() = default;
  // The next line to put back, and where; false when none is left.
  virtual bool next_line(long& position, std::string& line) = 0;
  // An edit: the white space before position at (and before the count-1 positions after it)
  // or the record at position at, as record.dat holds it (expected) and as it is to be written.
  struct edit {
    bool white_space = false;
    long at = 0;
    long count = 1;
    std::string expected{}, written{};
  };
  // The next edit, in the order of positions, white space and records each in their own order;
  // false when none is left.
  virtual bool next_edit(bool white_space, edit& e) = 0;
  // Whether the rewrite applies the edits and copies everything else as it stands; otherwise
  // it tidies as it always does and there are no edits.
  virtual bool exact() const = 0;
};

// A plan as a rewrite follows it: the next line due and the next edit of each kind.
class plan_follower {
 public:
  // Follows plan (null: none), from its first line and edits.
  void follow(rewrite_plan* plan);
  bool exact() const { return exact_; }

  // The next line to put back, if one is due, and its position.
  bool line_due() const { return line_due_; }
  long line_position() const { return line_position_; }
  const std::string& line() const { return line_; }
  void line_put() { line_due_ = plan_->next_line(line_position_, line_); }

  // What an exact rewrite's item at position at, as record.dat holds it (held), comes to.
  enum class edit_result {
    none,      // no edit is due there: it is written as it stands
    taken,     // written gets what to write instead
    mismatch,  // an edit was due, and record.dat is not as it expects
  };
  edit_result take(bool white_space, long at, std::string_view held, std::string& written);
  // Whether a record edit is due at or before position at (damaged text there is unexpected).
  bool record_edit_due_by(long at) const {
    return exact_ && records_.due && records_.next.at <= at;
  }
  // Whether an edit is left that the pass never came to.
  bool edits_left() const { return records_.due || spaces_.due; }

 private:
  struct pending_edit {
    bool due = false;
    rewrite_plan::edit next;
  };

  rewrite_plan* plan_ = nullptr;
  bool exact_ = false;
  bool line_due_ = false;
  long line_position_ = 0;
  std::string line_;
  pending_edit records_, spaces_;
};

}  // namespace quendavor
