// Reads record.dat one record at a time through a fixed buffer, so memory does not grow with
// the file (only with its longest record). A record that cannot be read makes its line
// damaged: the bytes from the end of the last good record (or the start of that line,
// whichever is later) to the end of the line on which it starts. Damaged text is handed to a
// sink in the order met, and reading goes on at the start of the next line, so it never loops.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "records/record_parser.h"

namespace quendavor {

class damaged_text_sink {
 public:
  virtual ~damaged_text_sink() = default;
  // Called with the damaged text in pieces; line is the line number (from 1) on which the
  // unreadable record starts, and first is true for the first piece of each damaged stretch.
  virtual void damaged(std::string_view text, long line, bool first) = 0;
};

class record_reader {
 public:
  enum class result { record, end, error };

  static constexpr std::size_t default_buffer = 256 * 1024;

  // Reads from fd, which stays the caller's; sink may be null (damaged text is dropped). The
  // buffer starts at buffer_size bytes and grows only to hold a record longer than that.
  record_reader(int fd, damaged_text_sink* sink, std::size_t buffer_size = default_buffer);

  // The next good record; its bytes stay valid until the next call.
  result next(parsed_record& record);

  // After end: whether the file's last byte is a newline (true for an empty file).
  bool ends_with_newline() const { return last_byte_ == '\n'; }
  // After error: the errno of the failed read.
  int error() const { return error_; }
  // The line number, from 1, of the line on which the last good record starts.
  long record_line() const { return record_line_; }

  // Starts again from the first byte of the file (fd is sought back to 0).
  bool rewind();

 private:
  bool fill();
  bool pass_damaged(std::size_t from, std::size_t record_start);

  int fd_;
  damaged_text_sink* sink_;
  std::vector<char> buffer_;
  std::size_t head_ = 0;  // first unread byte
  std::size_t tail_ = 0;  // one past the last byte read
  bool at_end_ = false;
  long line_ = 1;  // line number of head_
  long record_line_ = 0;
  char last_byte_ = '\n';
  int error_ = 0;
};

}  // namespace quendavor
