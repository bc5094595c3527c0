#include "records/record_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/token_reader.h"
#include "records/file_system.h"

namespace quendavor {

record_reader::record_reader(int fd, damaged_text_sink* sink, std::size_t buffer_size)
    : fd_(fd), sink_(sink), buffer_(buffer_size > 0 ? buffer_size : 1) {}

bool record_reader::rewind() {
  if (files().lseek(fd_, 0, SEEK_SET) != 0) {
    error_ = errno;
    return false;
  }
  head_ = tail_ = 0;
  at_end_ = false;
  line_ = 1;
  record_line_ = 0;
  last_byte_ = '\n';
  error_ = 0;
  return true;
}

// Moves the unread bytes to the front, grows the buffer if they fill it, and reads more.
bool record_reader::fill() {
  if (head_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + head_, tail_ - head_);
    tail_ -= head_;
    head_ = 0;
  }
  if (tail_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  for (;;) {
    ssize_t got = files().read(fd_, buffer_.data() + tail_, buffer_.size() - tail_);
    if (got > 0) {
      tail_ += static_cast<std::size_t>(got);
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
    head_ = from;
    if (p == tail_) {
      if (at_end_) {
        head_ = tail_;
        return result::end;
      }
      // The blanks since the last line end stay: they belong to a damaged record, if one follows.
      if (!fill()) return result::error;
      continue;
    }
    long newlines = 0;
    switch (parse_record(buffer_.data() + p, buffer_.data() + tail_, at_end_, record, newlines)) {
      case parse_result::complete:
        record_line_ = line_;
        line_ += newlines;
        head_ = p + record.text.size();
        return result::record;
      case parse_result::incomplete:
        if (!fill()) return result::error;
        continue;
      case parse_result::damaged:
        if (!pass_damaged(from, p)) return result::error;
        continue;
    }
  }
}

// Hands the damaged text from..end of the line holding record_start to the sink, reading on
// as far as the line goes, and leaves head_ at the start of the next line (or at the end of
// the file). False on a read error.
bool record_reader::pass_damaged(std::size_t from, std::size_t record_start) {
  long line = line_;
  bool first = true;
  std::size_t search = record_start;
  for (;;) {
    const void* newline = std::memchr(buffer_.data() + search, '\n', tail_ - search);
    std::size_t stop =
        newline != nullptr
            ? static_cast<std::size_t>(static_cast<const char*>(newline) - buffer_.data()) + 1
            : tail_;
    if (sink_ != nullptr && stop > from) {
      sink_->damaged({buffer_.data() + from, stop - from}, line, first);
    }
    first = false;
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
