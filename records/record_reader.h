// Reads record.dat one record at a time through a buffer of bounded size, so memory grows
// neither with the file nor with one line or word of it: a record whose text passes 64 KiB is
// damaged, as are blanks that pass it at the start of a line. A record that cannot be read
// makes its line damaged: the bytes from the end of the last good record (or the start of
// that line, whichever is later) to the end of the line on which it starts. Damaged text is
// handed to a sink in pieces, in the order met, and reading goes on at the start of the next
// line, so it never loops.
#pragma once

#include <sys/types.h>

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

// Sees the white space between records and damaged stretches (at the start of the file, after a
// record, after a damaged line), in pieces, in order; white space that starts a damaged line
// belongs to its damaged text. With the records and the damaged text it covers every byte.
class white_space_sink {
 public:
  virtual ~white_space_sink() = default;
  virtual void white_space(std::string_view blanks) = 0;
};

// Sees every byte the reader reads, in order (to take a digest of the file).
class byte_tap {
 public:
  virtual ~byte_tap() = default;
  virtual void read(std::string_view bytes) = 0;
};

class record_reader {
 public:
  enum class result { record, end, error };

  static constexpr std::size_t default_buffer = 256 * 1024;
  static constexpr std::size_t record_limit = 64 * 1024;

  // Reads from fd, which stays the caller's, at most limit bytes (all, when limit is
  // negative); sink may be null (damaged text is dropped). The buffer starts at buffer_size
  // bytes and grows, if it must, only to twice the record limit.
  record_reader(int fd, damaged_text_sink* sink, off_t limit = -1,
                std::size_t buffer_size = default_buffer);
  // Reads the bytes of text, which must outlive the reader.
  record_reader(std::string_view text, damaged_text_sink* sink);

  // The next good record; its bytes stay valid until the next call.
  [[nodiscard]] result next(parsed_record& record);

  // After end: whether the file's last byte is a newline (true for an empty file).
  bool ends_with_newline() const { return last_byte_ == '\n'; }
  // After end: the offset in the file of the first damaged record that only the end of the
  // file cut short (more bytes after it could make it a record), or -1 when there is none.
  off_t unfinished_from() const { return unfinished_from_; }
  // After error: the errno of the failed read.
  int error() const { return error_; }
  // The line number, from 1, of the line on which the last good record starts, and the
  // offset in the file of its first byte.
  long record_line() const { return record_line_; }
  off_t record_offset() const { return record_offset_; }
  // Bytes read so far.
  off_t bytes_read() const { return bytes_read_; }

  // While a damaged stretch is handed to the sink: the offset in the file of the record that
  // could not be read (after the blanks that start the stretch).
  off_t damaged_record_offset() const { return damaged_record_offset_; }

  void tap(byte_tap* tap) { tap_ = tap; }
  void white_space(white_space_sink* sink) { blanks_ = sink; }

 private:
  bool fill();
  bool pass_damaged(std::size_t from, std::size_t record_start);

  int fd_ = -1;
  std::string_view text_;  // when reading from memory: what is left
  damaged_text_sink* sink_;
  byte_tap* tap_ = nullptr;
  white_space_sink* blanks_ = nullptr;
  off_t left_ = -1;  // bytes the limit still allows; negative: no limit
  std::vector<char> buffer_;
  std::size_t head_ = 0;     // first unread byte
  std::size_t tail_ = 0;     // one past the last byte read
  off_t buffer_offset_ = 0;  // where buffer_[0] is in the file
  off_t bytes_read_ = 0;
  bool at_end_ = false;
  long line_ = 1;  // line number of head_
  long record_line_ = 0;
  off_t record_offset_ = 0;
  char last_byte_ = '\n';
  off_t unfinished_from_ = -1;
  off_t damaged_record_offset_ = 0;
  int error_ = 0;
};

}  // namespace quendavor
