#include "file_store/rewrite_layout.h"

#include <algorithm>

#include "records/damaged_reach.h"
#include "records/record_line.h"
#include "records/record_parser.h"

namespace quendavor {
namespace {

const std::string record_path(record_file);

// White space longer than this is kept as it stands, never tidied: a journal entry holds any
// white space it changed.
constexpr std::size_t gap_bound = white_space_bound;

store_error not_as_undone() {
  return failed_check("change", record_path, "record.dat is not as the change undone left it");
}

}  // namespace

void rewrite_layout::start() {
  guard_.clear();
  edits_.clear();
  plan_.follow(nullptr);
  position_ = 0;
  last_ = item::none;
  last_left_out_ = found_ = found_written_ = held_newline_ = false;
  gap_ = {};
  original_at_ = keep_until_ = 0;
  ends_with_record_ = false;
  put_at_end_ = 0;
}

void rewrite_layout::found(std::string_view text) {
  settle_damaged();
  end_of_gap(false);
  put_lines_due(false);
  guard_.touch();
  found_ = true;
  found_written_ = false;
  original_at_ += static_cast<off_t>(text.size());
}

void rewrite_layout::write_line(std::string_view held, std::string_view line) {
  if (found_ && line != held) edits_.own_respelled(position_, held, line);
  put(line);
  ends_with_record_ = true;
  found_written_ = true;
}

// The record found last, once the pass goes on: written, or left out.
void rewrite_layout::settle_found() {
  if (!found_) return;
  found_ = false;
  if (!found_written_) edits_.line_moved(position_);
  start_item(item::record);
  last_left_out_ = !found_written_;
}

// A new item begins after the white space: it takes the next position.
void rewrite_layout::start_item(item kind) {
  last_ = kind;
  last_left_out_ = false;
  ++position_;
  gap_ = {};
}

void rewrite_layout::white_space(std::string_view blanks) {
  if (found_) settle_found();
  if (guard_.stretch_pending()) settle_damaged();
  // The usual white space after a record: one newline, as it is to be written.
  if (blanks.size() == 1 && blanks[0] == '\n' && !gap_.usual && gap_.text.empty() &&
      !gap_.past_bound && !gap_.kept && last_ == item::record && !last_left_out_ &&
      !plan_.exact() && original_at_ >= keep_until_) {
    gap_.usual = true;
    ++original_at_;
    return;
  }
  if (gap_.usual) {
    gap_.usual = false;
    gap_.text = "\n";
  }
  take_white_space(blanks);
}

void rewrite_layout::take_white_space(std::string_view blanks) {
  off_t starts_at = original_at_;
  original_at_ += static_cast<off_t>(blanks.size());
  if (gap_.past_bound || gap_.kept) {
    put(blanks);
    return;
  }
  if (gap_.text.empty() && !plan_.exact() && starts_at < keep_until_ && !last_left_out_) {
    gap_.kept = true;  // after damaged text, as far as its record could reach
    put(blanks);
    return;
  }
  if (gap_.text.size() + blanks.size() > gap_bound) {
    gap_.past_bound = true;  // kept as it stands
    put(gap_.text);
    put(blanks);
    gap_.text.clear();
    return;
  }
  gap_.text.append(blanks);
}

// The white space before the next item (or the end) is all read: it is written, tidied or not.
void rewrite_layout::end_of_gap(bool at_the_end) {
  if (gap_.usual) {
    gap_.usual = false;
    put_newline();
    return;
  }
  if (gap_.past_bound || gap_.kept) return;
  std::string written;
  if (plan_.exact()) {
    take_edit(true, gap_.text, written);
  } else if (last_left_out_ || last_ == item::none) {
    written = "";
  } else if (last_ == item::damaged && at_the_end && gap_.text.empty() && !plan_.line_due()) {
    written = "";  // the last line is damaged and has no newline: it stays so
  } else {
    written = "\n";
  }
  write_gap(gap_.text, written);
  gap_.text.clear();
}

void rewrite_layout::write_gap(std::string_view held, std::string_view written) {
  put(written);
  if (held != written) edits_.white_space(position_, held, written);
}

// Puts back the plan's lines whose place is here (at the end: all that are left).
void rewrite_layout::put_lines_due(bool at_the_end) {
  while (plan_.line_due() && (plan_.line_position() <= position_ || at_the_end)) {
    if (plan_.line_position() > position_) ++put_at_end_;
    guard_.touch();
    put(plan_.line());
    ends_with_record_ = true;
    edits_.line_moved(position_);
    start_item(item::inserted);
    std::string written;
    if (plan_.exact()) {
      take_edit(true, "", written);
    } else {
      written = "\n";
    }
    write_gap("", written);
    plan_.line_put();
  }
}

void rewrite_layout::passed_over(parsed_record& record) {
  // The usual: a record after the usual newline, both written as they stand.
  if (gap_.usual && !found_ && !guard_.stretch_pending() && !plan_.line_due() && guard_.empty() &&
      original_at_ >= keep_until_ && is_canonical(record) && copy_.put_after_newline(record.text)) {
    original_at_ += static_cast<off_t>(record.text.size());
    gap_.usual = last_left_out_ = false;
    ends_with_record_ = true;
    last_ = item::record;
    ++position_;
    return;
  }
  if (found_) settle_found();
  if (guard_.stretch_pending()) settle_damaged();
  end_of_gap(false);
  if (plan_.line_due()) put_lines_due(false);
  std::string_view text = record.text;
  if (plan_.exact()) {
    std::string written;
    if (take_edit(false, text, written)) {
      edits_.respelled(position_, text, written);
      put(written);
    } else {
      put(text);
    }
  } else if (original_at_ < keep_until_ || is_canonical(record)) {
    put(text);
  } else {
    store_record(record, unchanged_);
    std::string written = record_line_text(unchanged_);
    if (written != text) edits_.respelled(position_, text, written);
    put(written);
  }
  ends_with_record_ = true;
  original_at_ += static_cast<off_t>(text.size());
  start_item(item::record);
}

void rewrite_layout::damaged(std::string_view text, bool first, off_t record_offset, long line) {
  if (first) {
    settle_found();
    settle_damaged();
    end_of_gap(false);
    put_lines_due(false);
    if (plan_.record_edit_due_by(position_)) copy_.fail(not_as_undone());
    // Read again as the copy will stand, the stretch must start where it starts now.
    if (!copy_.ends_with_newline() && !ends_with_record_) {
      copy_.fail(failed_check("change", record_path,
                              "record.dat line " + std::to_string(line) +
                                  " is damaged, and this change would join it to the text before "
                                  "it; quendavor-check shows the line"));
    }
    auto skip = static_cast<std::size_t>(record_offset - original_at_);
    guard_.start_stretch(copy_.size() + (record_offset - original_at_), record_offset, line, skip);
    start_item(item::damaged);
  }
  guard_.stretch_piece(text);
  // Its line end counts as the white space after it.
  held_newline_ = text.back() == '\n';
  if (held_newline_) text.remove_suffix(1);
  put(text);
  original_at_ += static_cast<off_t>(text.size());
}

// The damaged stretch read last, once the pass goes on: when its own bytes do not tell that it
// is damaged, what follows it, as far as its record could reach, is copied as it stands, and is
// read again if the caller's change comes near.
void rewrite_layout::settle_damaged() {
  if (!guard_.stretch_pending()) return;
  keep_until_ = std::max(keep_until_, guard_.settle_stretch(held_newline_));
  if (held_newline_) {
    held_newline_ = false;
    take_white_space("\n");
  }
}

// For an exact rewrite: the plan's edit for the item here, if there is one; written gets what
// to write. A position passed over without its edit, or a text not as the edit expects, fails
// the rewrite.
bool rewrite_layout::take_edit(bool white_space, std::string_view held, std::string& written) {
  switch (plan_.take(white_space, position_, held, written)) {
    case plan_follower::edit_result::taken:
      return true;
    case plan_follower::edit_result::mismatch:
      copy_.fail(not_as_undone());
      return false;
    case plan_follower::edit_result::none:
      break;
  }
  return false;
}

void rewrite_layout::put_newline() {
  if (guard_.empty() && copy_.put_newline()) {
    ends_with_record_ = false;
    return;
  }
  put("\n");
}

// Adds bytes to the copy; a damaged stretch guarded sees them first.
void rewrite_layout::put(std::string_view bytes) {
  if (!copy_.is_open() || bytes.empty()) return;
  ends_with_record_ = false;
  if (!guard_.empty()) {
    if (store_error err = guard_.see(bytes, copy_.size() + static_cast<off_t>(bytes.size()))) {
      copy_.fail(err);
    }
  }
  copy_.put(bytes);
}

void rewrite_layout::finish() {
  settle_found();
  settle_damaged();
  end_of_gap(true);
  put_lines_due(true);
  edits_.finish();
  if (store_error err = guard_.finish(copy_.size())) copy_.fail(err);
  if (plan_.exact() && plan_.edits_left()) copy_.fail(not_as_undone());
}

}  // namespace quendavor
