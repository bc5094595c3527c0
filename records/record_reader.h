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
#include <memory>
#include <string_view>
#include <vector>

#include "files/io_buffer.h"
#include "records/byte_classes.h"
#include "records/instruction_set.h"
#include "records/plain_line.h"
#include "records/record_parser.h"
#include "records/record_pieces.h"
#include "records/record_text_writer.h"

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

// When a reader of a file reads it ahead with threads (record_pieces), and how: files of
// from_size bytes or more, where the process may run on two processors or more (any file when
// a test sets from_size to 0).
struct read_ahead {
  off_t from_size = off_t{8} << 20;  // smaller files are read alone
  std::size_t piece_size = std::size_t{512} << 10;
  int checkers = 2;  // one where the process has fewer than four processors
};

// The settings the readers made from now on use (tests make them read small files ahead).
read_ahead& read_ahead_settings();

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
  [[nodiscard, gnu::always_inline]] result next(parsed_record& record) {
    // The usual next record of a piece read ahead: a line a checker took, right after the
    // line end that ended the record before.
    if (direct_ && entry_ < piece_->line_count) {
      const plain_line_entry& line = piece_->lines[entry_];
      bool after_line_end = line.at == head_ + 1 && data_[head_] == '\n';
      if (after_line_end || line.at == head_) {
        if (after_line_end && blanks_ != nullptr) blanks_->white_space({data_ + head_, 1});
        line_ += after_line_end;
        record_line_ = line_;
        record_offset_ = buffer_offset_ + static_cast<off_t>(line.at);
        take_plain_line(data_ + line.at, line.fields, record);
        record.canonical_known = canonical_wanted_;
        record.canonical = line.canonical;
        if (writer_ != nullptr) record.written = written_ahead(entry_);
        head_ = line.at + line.fields.length;
        ++entry_;
        return result::record;
      }
    }
    return next_record(record);
  }

  // The texts written ahead (write_texts) of the next records, when they are the usual next
  // lines of a piece read ahead, each after the line end of the one before: text holds them
  // one after another and count says how many, and the reader goes on after the last. False
  // when the next record is not such a line (next() then reads it); only for a reader that
  // hands the white space between records to no one.
  bool next_written(std::string_view& text, std::size_t& count) {
    if (!direct_ || blanks_ != nullptr || entry_ >= piece_->line_count || !piece_->texts_written) {
      return false;
    }
    const plain_line_entry* lines = piece_->lines.get();
    bool after_line_end = lines[entry_].at == head_ + 1 && data_[head_] == '\n';
    if (!after_line_end && lines[entry_].at != head_) return false;
    std::size_t last = entry_;
    while (last + 1 < piece_->line_count &&
           lines[last + 1].at == lines[last].at + lines[last].fields.length + 1u) {
      ++last;
    }
    const std::uint32_t* ends = piece_->text_ends.get();
    std::uint32_t from = entry_ == 0 ? 0 : ends[entry_ - 1];
    text = {piece_->texts.data() + from, ends[last] - from};
    count = last - entry_ + 1;
    line_ += static_cast<long>(count) - !after_line_end;
    record_line_ = line_;
    record_offset_ = buffer_offset_ + static_cast<off_t>(lines[last].at);
    head_ = lines[last].at + lines[last].fields.length;
    entry_ = last + 1;
    return true;
  }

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

  // Before the first next(): tap sees every byte read, in order (from another thread, when
  // the file is read ahead).
  void tap(byte_tap* tap) { tap_ = tap; }
  // Before the first next(): sink sees the white space between records.
  void white_space(white_space_sink* sink) { blanks_ = sink; }
  // Before the first next(): whether the records will be asked is_canonical, so a file read
  // ahead has that told by the threads too.
  void want_canonical() { canonical_wanted_ = true; }
  // Before the first next(): writer (which outlives the reader) writes the text of each record
  // of a file read ahead, in the threads that check its lines, into the record's written.
  void write_texts(const record_text_writer* writer) { writer_ = writer; }

 private:
  result next_record(parsed_record& record);
  void start();
  bool fill();
  bool fill_buffer();
  bool fill_from_pieces();
  void move_unread_to_front();
  void join();
  bool pass_damaged(std::size_t from, std::size_t record_start);
  bool plain_record(std::size_t p, parsed_record& record);
  // The text written ahead of line entry of the piece being read, if it was.
  std::string_view written_ahead(std::size_t entry) const {
    if (!piece_->texts_written) return {};
    const std::uint32_t* ends = piece_->text_ends.get();
    std::uint32_t from = entry == 0 ? 0 : ends[entry - 1];
    return {piece_->texts.data() + from, ends[entry] - from};
  }

  int fd_ = -1;
  std::string_view text_;  // when reading from memory: what is left
  damaged_text_sink* sink_;
  byte_tap* tap_ = nullptr;
  white_space_sink* blanks_ = nullptr;
  off_t left_ = -1;  // bytes the limit still allows; negative: no limit
  io_buffer buffer_;
  byte_classes classes_;        // of buffer_'s bytes, found a block at a time as they are read
  std::size_t classified_ = 0;  // bytes of buffer_ classified: a multiple of 64, or tail_
  instruction_set set_ = instruction_set_in_use();
  bool canonical_wanted_ = false;
  const record_text_writer* writer_ = nullptr;
  bool started_ = false;
  // A file read ahead: the piece being read, at data_ where it stands (direct_) or copied
  // into buffer_ after bytes of the piece before, so a record can run on across them.
  std::unique_ptr<record_pieces> pieces_;
  const record_pieces::piece* piece_ = nullptr;
  std::size_t piece_used_ = 0;  // of piece_'s bytes, those the reader holds or held
  std::size_t entry_ = 0;       // the first of piece_'s lines not passed yet
  bool direct_ = false;
  const char* data_ = nullptr;  // the bytes head_ and tail_ count in: buffer_'s or a piece's
  std::size_t head_ = 0;        // first unread byte
  std::size_t tail_ = 0;        // one past the last byte read
  off_t buffer_offset_ = 0;     // where data_[0] is in the file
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
