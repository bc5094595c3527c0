#include "records/record_reader.h"

#include <unistd.h>

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "files/file_system.h"
#include "records/number_grammar.h"
#include "records/plain_line.h"

namespace quendavor {
namespace {

// Enough for blanks up to the limit at the start of a line and a record up to the limit after
// them: the buffer never has to hold more.
constexpr std::size_t enough = 2 * (record_reader::record_limit + 1);

// The bytes classified at a time, ahead of the line that needs them: few enough to stay in
// the processor's nearest caches until their lines are checked.
constexpr std::size_t classify_block = 32 * 1024;

}  // namespace

read_ahead& read_ahead_settings() {
  static read_ahead settings;
  return settings;
}

namespace {

// The processors this process may run on.
int processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::thread::hardware_concurrency());
}

}  // namespace

record_reader::record_reader(int fd, damaged_text_sink* sink, off_t limit, std::size_t buffer_size)
    : fd_(fd), sink_(sink), left_(limit), buffer_(std::max<std::size_t>(buffer_size, 1)) {
  data_ = buffer_.data();
}

record_reader::record_reader(std::string_view text, damaged_text_sink* sink)
    : text_(text), sink_(sink), buffer_(std::min(text.size() + 1, enough)) {
  data_ = buffer_.data();
}

// Decides, before the first read, whether a file is read ahead by threads: when it is large
// enough for that to pay, the process may run on more than one processor, and the threads can
// be had.
void record_reader::start() {
  started_ = true;
  const read_ahead& settings = read_ahead_settings();
  off_t size = left_;
  struct stat info {};
  if (fd_ >= 0 && size < 0 && files().fstat(fd_, &info) == 0) size = info.st_size;
  int cpus = processors();
  if (fd_ >= 0 && size >= settings.from_size && (cpus > 1 || settings.from_size == 0)) {
    int checkers = cpus >= 4 ? settings.checkers : 1;
    try {
      pieces_ =
          std::make_unique<record_pieces>(fd_, left_, tap_, settings.piece_size,
                                          std::max(checkers, 1), set_, canonical_wanted_, writer_);
      return;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  classes_.reserve(buffer_.size());
}

// The bytes not read yet go to the front of the buffer.
void record_reader::move_unread_to_front() {
  std::memmove(buffer_.data(), buffer_.data() + head_, tail_ - head_);
  tail_ -= head_;
  buffer_offset_ += static_cast<off_t>(head_);
  head_ = 0;
}

bool record_reader::fill() {
  if (!started_) start();
  return pieces_ ? fill_from_pieces() : fill_buffer();
}

// Moves the unread bytes to the front, grows the buffer if they fill it, and reads more.
bool record_reader::fill_buffer() {
  if (head_ > 0) {
    move_unread_to_front();
    classified_ = 0;
  }
  classified_ &= ~std::size_t{63};  // a short last word is classified again with what comes
  if (tail_ == buffer_.size() && tail_ < enough) {
    buffer_.resize(std::min(2 * tail_, enough));
    data_ = buffer_.data();
    classes_.reserve(buffer_.size());
    classified_ = 0;
  }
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

// Gives the reader the next bytes of a file read ahead: the next piece where it stands when
// nothing is held of the one before, else joined after what is held, in buffer_.
bool record_reader::fill_from_pieces() {
  if (piece_ == nullptr || piece_used_ == piece_->size) {
    if (piece_ != nullptr && piece_->error != 0) {
      error_ = piece_->error;
      return false;
    }
    if (piece_ != nullptr && piece_->last) {
      at_end_ = true;
      return true;
    }
    if (direct_ && head_ < tail_) join();  // what is held outlives the piece
    piece_ = &pieces_->next();
    piece_used_ = 0;
    entry_ = 0;
    bytes_read_ = piece_->offset + static_cast<off_t>(piece_->size);
    if (piece_->size == 0) return fill_from_pieces();  // the end, or a failed read, at once
    last_byte_ = piece_->bytes[piece_->size - 1];
  }
  if (head_ == tail_) {
    direct_ = true;
    data_ = piece_->bytes.data();
    head_ = piece_used_;
    tail_ = piece_used_ = piece_->size;
    buffer_offset_ = piece_->offset;
    return true;
  }
  if (direct_) join();
  if (head_ > 0) move_unread_to_front();
  classified_ = 0;
  std::size_t copied = std::min(buffer_.size() - tail_, piece_->size - piece_used_);
  std::memcpy(buffer_.data() + tail_, piece_->bytes.data() + piece_used_, copied);
  tail_ += copied;
  piece_used_ += copied;
  return true;
}

// Copies the bytes held of the piece being read into buffer_, to go on from there.
void record_reader::join() {
  if (buffer_.size() < enough) buffer_.resize(enough);
  classes_.reserve(buffer_.size());
  std::memmove(buffer_.data(), data_ + head_, tail_ - head_);
  buffer_offset_ += static_cast<off_t>(head_);
  tail_ -= head_;
  head_ = 0;
  data_ = buffer_.data();
  direct_ = false;
  classified_ = 0;
}

record_reader::result record_reader::next_record(parsed_record& record) {
  record.written = {};
  // The usual next record of a buffer: the line right after the line end that ended the record
  // before, taken by the fast path.
  if (!direct_ && head_ + 1 < tail_ && data_[head_] == '\n' &&
      !is_space(static_cast<unsigned char>(data_[head_ + 1])) && plain_record(head_ + 1, record)) {
    if (blanks_ != nullptr) blanks_->white_space({data_ + head_, 1});
    ++line_;
    record_line_ = line_;
    record_offset_ = buffer_offset_ + static_cast<off_t>(head_ + 1);
    head_ += 1 + record.text.size();
    return result::record;
  }
  for (;;) {
    // Skip white space; from remembers where a damaged record's text would begin.
    std::size_t from = head_;
    std::size_t p = head_;
    while (p < tail_ && is_space(static_cast<unsigned char>(data_[p]))) {
      if (data_[p++] == '\n') {
        ++line_;
        from = p;
      }
    }
    if (blanks_ != nullptr && from > head_) blanks_->white_space({data_ + head_, from - head_});
    head_ = from;
    if (p - from > record_limit) {  // blanks past the limit: the line is damaged
      if (!pass_damaged(from, from)) return result::error;
      continue;
    }
    if (p == tail_) {
      if (at_end_) {
        if (blanks_ != nullptr && tail_ > from) blanks_->white_space({data_ + from, tail_ - from});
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
    parse_result parsed =
        plain_record(p, record)
            ? parse_result::complete
            : parse_record_generally(data_ + p, data_ + window, window_at_end, record, newlines);
    switch (parsed) {
      case parse_result::complete:
        if (blanks_ != nullptr && p > from) blanks_->white_space({data_ + from, p - from});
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

// The record at p by the fast path, if it takes the line: as a thread checked it, for a piece
// read where it stands, else on the classes of the buffer.
bool record_reader::plain_record(std::size_t p, parsed_record& record) {
  if (direct_) {
    const plain_line_entry* lines = piece_->lines.get();
    while (entry_ < piece_->line_count && lines[entry_].at < p) ++entry_;
    if (entry_ == piece_->line_count || lines[entry_].at != p) return false;
    const plain_line_entry& line = lines[entry_];
    take_plain_line(data_ + p, line.fields, record);
    record.canonical_known = canonical_wanted_;
    record.canonical = line.canonical;
    record.written = written_ahead(entry_++);
    return true;
  }
  std::size_t needed = std::min(tail_, p + plain_reach);
  if (classified_ < needed) {
    std::size_t to = std::min(tail_, std::max(needed, classified_ + classify_block));
    classes_.classify(data_, classified_, to, set_);
    classified_ = to;
  }
  plain_fields fields;
  if (!check_plain_line(data_, p, tail_, classes_, set_, fields)) return false;
  take_plain_line(data_ + p, fields, record);
  return true;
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
    const void* newline = std::memchr(data_ + search, '\n', tail_ - search);
    std::size_t stop = newline != nullptr
                           ? static_cast<std::size_t>(static_cast<const char*>(newline) - data_) + 1
                           : tail_;
    if (sink_ != nullptr && stop > from) {
      sink_->damaged({data_ + from, stop - from}, line, first);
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
