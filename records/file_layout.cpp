#include "records/file_layout.h"

#include <algorithm>

#include "records/damaged_reach.h"
#include "records/record_parser.h"

namespace quendavor {

file_layout::file_layout(int fd, sink& to) : reader_(fd, this), sink_(to) {
  reader_.white_space(this);
}

record_reader::result file_layout::run() {
  parsed_record parsed;
  record_reader::result r;
  while ((r = reader_.next(parsed)) == record_reader::result::record) {
    settle_damaged();
    start_item();
    bool kept = offset_ < keep_until_ && !is_canonical(parsed);
    sink_.record(position_, parsed, kept);
    offset_ += static_cast<std::int64_t>(parsed.text.size());
  }
  settle_damaged();
  return r;
}

// A new item: the white space before it is all read, and was kept or is tidied.
void file_layout::start_item() {
  ++position_;
  gap_.clear();
  gap_long_ = gap_kept_ = skip_newline_ = false;
}

void file_layout::damaged(std::string_view text, long line, bool first) {
  if (first) {
    settle_damaged();
    start_item();
    damaged_pending_ = true;
    damaged_record_offset_ = reader_.damaged_record_offset();
    damaged_skip_ = static_cast<std::size_t>(damaged_record_offset_ - offset_);
    damaged_text_.clear();
  }
  sink_.damaged(position_, text, line, first);
  std::string_view from_record = text;
  std::size_t skipped = std::min(damaged_skip_, from_record.size());
  from_record.remove_prefix(skipped);
  damaged_skip_ -= skipped;
  std::size_t room = damaged_reach + 1 - std::min(damaged_text_.size(), damaged_reach + 1);
  damaged_text_.append(from_record.substr(0, std::min(room, from_record.size())));
  // Its line end counts as the white space after it.
  held_newline_ = text.back() == '\n';
  offset_ += static_cast<std::int64_t>(text.size() - (held_newline_ ? 1 : 0));
}

// The damaged stretch read last, once the reading goes on.
void file_layout::settle_damaged() {
  if (!damaged_pending_) return;
  damaged_pending_ = false;
  bool reads_on = !tells_it_is_damaged(damaged_text_);
  if (reads_on) {
    keep_until_ =
        std::max(keep_until_, damaged_record_offset_ + static_cast<std::int64_t>(damaged_reach));
  }
  sink_.damaged_whole(position_, reads_on);
  if (held_newline_) {
    held_newline_ = false;
    skip_newline_ = true;
    take_white_space("\n");
  }
}

void file_layout::white_space(std::string_view blanks) {
  settle_damaged();
  take_white_space(blanks);
}

void file_layout::take_white_space(std::string_view blanks) {
  std::int64_t starts_at = offset_;
  offset_ += static_cast<std::int64_t>(blanks.size());
  if (gap_long_ || gap_kept_) {
    keep(blanks);
  } else if (gap_.empty() && starts_at < keep_until_) {
    gap_kept_ = true;  // after damaged text, as far as its record could reach
    keep(blanks);
  } else if (gap_.size() + blanks.size() > white_space_bound) {
    gap_long_ = true;
    keep(gap_);
    keep(blanks);
    gap_.clear();
  } else {
    gap_.append(blanks);
  }
}

void file_layout::keep(std::string_view blanks) {
  if (skip_newline_ && !blanks.empty()) {
    skip_newline_ = false;
    blanks.remove_prefix(1);  // the damaged stretch's own line end, told with it
  }
  if (!blanks.empty()) sink_.kept_space(position_, blanks);
}

}  // namespace quendavor
