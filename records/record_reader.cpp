#include "records/record_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/file_system.h"
#include "records/number_grammar.h"

namespace quendavor {
namespace {

// Enough for blanks up to the limit at the start of a line and a record up to the limit after
// them: the buffer never has to hold more.
constexpr std::size_t enough = 2 * (record_reader::record_limit + 1);

}  // namespace

record_reader::record_reader(int fd, damaged_text_sink* sink, off_t limit, std::size_t buffer_size)
    : fd_(fd), sink_(sink), left_(limit), buffer_(std::max<std::size_t>(buffer_size, 1)) {}

record_reader::record_reader(std::string_view text, damaged_text_sink* sink)
    : text_(text), sink_(sink), buffer_(std::min(text.size() + 1, enough)) {}

// Moves the unread bytes to the front, grows the buffer if they fill it, and reads more.
bool record_reader::fill() {
  if (head_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + head_, tail_ - head_);
    tail_ -= head_;
    buffer_offset_ += static_cast<off_t>(head_);
    head_ = 0;
  }
  if (tail_ == buffer_.size() && tail_ < enough) buffer_.resize(std::min(2 * tail_, enough));
  std::size_t room = buffer_.size() - tail_;
  if (left_ >= 0) room = std::min(room, static_cast<std::size_t>(left_));
  for (;;) {
    ssize_t got;
    if (fd_ >= 0) {
      got = room == 0 ? 0 : files().read(fd_, buffer_.data() + tail_, room);
    } else {
      got = static_cast<ssize_t>(std::min(room, text_.size()));
      std::memcpy(buffer_.data() + tail_, text_.data(), static_cast<std::size_t>(got));
      text_.remove_prefix(static_cast<std::size_t>(got));
    }
    if (got > 0) {
      if (tap_ != nullptr) tap_->read({buffer_.data() + tail_, static_cast<std::size_t>(got)});
      tail_ += static_cast<std::size_t>(got);
      bytes_read_ += got;
      if (left_ >= 0) left_ -= got;
      last_byte_ = buffer_[tail_ - 1];
      return true;
    }
    if (got == 0) {
      at_end_ = true;
      return true;
    }
    if (errno != EINTR) {
      error_ = errno;
      return false;
    }
  }
}

record_reader::result record_reader::next(parsed_record& record) {
  for (;;) {
    // Skip white space; from remembers where a damaged record's text would begin.
    std::size_t from = head_;
    std::size_t p = head_;
    while (p < tail_ && is_space(static_cast<unsigned char>(buffer_[p]))) {
      if (buffer_[p++] == '\n') {
        ++line_;
        from = p;
      }
    }
    if (blanks_ != nullptr && from > head_)
      blanks_->white_space({buffer_.data() + head_, from - head_});
    head_ = from;
    if (p - from > record_limit) {  // blanks past the limit: the line is damaged
      if (!pass_damaged(from, from)) return result::error;
      continue;
    }
    if (p == tail_) {
      if (at_end_) {
        if (blanks_ != nullptr && tail_ > from)
          blanks_->white_space({buffer_.data() + from, tail_ - from});
        head_ = tail_;
        return result::end;
      }
      // The blanks since the last line end stay: they belong to a damaged record, if one follows.
      if (!fill()) return result::error;
      continue;
    }
    std::size_t window = std::min(tail_, p + record_limit + 1);
    bool window_at_end = at_end_ && window == tail_;
    long newlines = 0;
    switch (parse_record(buffer_.data() + p, buffer_.data() + window, window_at_end, record,
                         newlines)) {
      case parse_result::complete:
        if (blanks_ != nullptr && p > from) blanks_->white_space({buffer_.data() + from, p - from});
        record_line_ = line_;
        record_offset_ = buffer_offset_ + static_cast<off_t>(p);
        line_ += newlines;
        head_ = p + record.text.size();
        return result::record;
      case parse_result::incomplete:
        if (window - p <= record_limit) {
          if (!fill()) return result::error;
          continue;
        }
        break;  // more than the limit and still no record: damaged
      case parse_result::cut_short:
        if (unfinished_from_ < 0) unfinished_from_ = buffer_offset_ + static_cast<off_t>(p);
        break;
      case parse_result::damaged:
        break;
    }
    if (!pass_damaged(from, p)) return result::error;
  }
}

// Hands the damaged text from..end of the line holding record_start to the sink, reading on
// as far as the line goes, and leaves head_ at the start of the next line (or at the end of
// the file). False on a read error.
bool record_reader::pass_damaged(std::size_t from, std::size_t record_start) {
  long line = line_;
  bool first = true;
  damaged_record_offset_ = buffer_offset_ + static_cast<off_t>(record_start);
  std::size_t search = record_start;
  for (;;) {
    const void* newline = std::memchr(buffer_.data() + search, '\n', tail_ - search);
    std::size_t stop =
        newline != nullptr
            ? static_cast<std::size_t>(static_cast<const char*>(newline) - buffer_.data()) + 1
            : tail_;
    if (sink_ != nullptr && stop > from) {
      sink_->damaged({buffer_.data() + from, stop - from}, line, first);
      first = false;
    }
    head_ = stop;
    if (newline != nullptr) {
      ++line_;
      return true;
    }
    if (at_end_) return true;
    if (!fill()) return false;
    from = search = head_;
  }
}

}  // namespace quendavor
