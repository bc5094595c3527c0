#include "file_store/damaged_guard.h"

#include <algorithm>

#include "records/damaged_reach.h"
#include "records/records.h"

namespace quendavor {
namespace {

const std::string record_path(record_file);

// How far after its first byte a record that could not be read may have looked.
constexpr off_t reach = static_cast<off_t>(damaged_reach);

}  // namespace

void damaged_guard::clear() {
  guards_.clear();
  since_.clear();
  pending_ = false;
}

void damaged_guard::start_stretch(off_t start, off_t record_offset, long line, std::size_t skip) {
  pending_ = true;
  start_ = start;
  record_offset_ = record_offset;
  line_ = line;
  skip_ = skip;
  text_.clear();
}

void damaged_guard::stretch_piece(std::string_view text) {
  std::size_t skipped = std::min(skip_, text.size());
  text.remove_prefix(skipped);
  skip_ -= skipped;
  auto room = static_cast<std::size_t>(reach) + 1 -
              std::min(text_.size(), static_cast<std::size_t>(reach) + 1);
  text_.append(text.substr(0, std::min(room, text.size())));
}

off_t damaged_guard::settle_stretch(bool newline_held) {
  pending_ = false;
  if (tells_it_is_damaged(text_)) return 0;  // its own line tells, or it is beyond its reach
  // What was put of it: all but the line end held back.
  std::string_view put_of_it(text_);
  if (newline_held) put_of_it.remove_suffix(1);
  if (guards_.empty()) {
    since_ = put_of_it;
    since_start_ = start_;
  } else {
    off_t have = since_start_ + static_cast<off_t>(since_.size());
    off_t end = start_ + static_cast<off_t>(put_of_it.size());
    if (end > have) {
      since_.append(put_of_it.substr(put_of_it.size() - static_cast<std::size_t>(end - have)));
    }
  }
  guards_.push_back({start_, line_, false});
  return record_offset_ + reach;
}

void damaged_guard::touch() {
  for (guard& g : guards_) g.touched = true;
}

store_error damaged_guard::see(std::string_view bytes, off_t size) {
  if (guards_.empty()) return {};
  off_t wanted = guards_.back().start + reach - since_start_;
  auto room =
      static_cast<std::size_t>(std::max<off_t>(wanted - static_cast<off_t>(since_.size()), 0));
  since_.append(bytes.substr(0, std::min(room, bytes.size())));
  return check(false, size);
}

store_error damaged_guard::finish(off_t size) {
  return check(true, size);
}

// Reads again, as put, the record of each damaged stretch whose reach is all put (or the end
// has come): if what was put after it now makes it a record, the change fails.
store_error damaged_guard::check(bool at_the_end, off_t size) {
  store_error failed;
  while (!guards_.empty() && (at_the_end || size >= guards_.front().start + reach)) {
    guard g = guards_.front();
    guards_.erase(guards_.begin());
    auto from = static_cast<std::size_t>(g.start - since_start_);
    if (g.touched && !failed && from <= since_.size()) {
      std::size_t window = std::min(since_.size() - from, static_cast<std::size_t>(reach));
      bool window_at_end = at_the_end && from + window == since_.size();
      if (reads_as_record(std::string_view(since_).substr(from, window), window_at_end)) {
        failed = failed_check("change", record_path,
                              "record.dat line " + std::to_string(g.line) +
                                  " is damaged, and this change would make it read as part of "
                                  "an account; quendavor-check shows the line");
      }
    }
    if (guards_.empty()) {
      since_.clear();
    } else {
      auto drop = static_cast<std::size_t>(guards_.front().start - since_start_);
      since_.erase(0, std::min(drop, since_.size()));
      since_start_ = guards_.front().start;
    }
  }
  return failed;
}

}  // namespace quendavor
