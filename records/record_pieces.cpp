#include "records/record_pieces.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "files/file_system.h"
#include "records/record_reader.h"

namespace quendavor {

record_pieces::record_pieces(int fd, off_t limit, byte_tap* tap, std::size_t piece_size,
                             int checkers, instruction_set set, bool canonical_wanted,
                             const record_text_writer* writer)
    : fd_(fd),
      left_(limit),
      tap_(tap),
      piece_size_(piece_size),
      set_(set),
      canonical_wanted_(canonical_wanted),
      writer_(writer),
      pieces_(static_cast<std::size_t>(checkers) + 3),
      states_(pieces_.size(), state::free),
      classes_(static_cast<std::size_t>(checkers) + 1) {
  for (piece& p : pieces_) {
    p.bytes.resize(piece_size_);
    p.lines.reset(new plain_line_entry[plain_lines_room(piece_size_)]);  // not touched yet
    if (writer_ != nullptr) {
      p.texts.resize(piece_size_);  // a list's texts are mostly shorter
      p.text_ends.reset(new std::uint32_t[plain_lines_room(piece_size_)]);
    }
  }
  for (byte_classes& classes : classes_) classes.reserve(piece_size_);
  carry_.reserve(piece_size_ / 2);
  try {
    threads_.emplace_back([this] { read_pieces(); });
    for (int i = 1; i <= checkers; ++i) {
      threads_.emplace_back([this, i] { check_pieces(classes_[static_cast<std::size_t>(i)]); });
    }
  } catch (...) {
    stop();  // the threads made so far, before the failure goes on
    throw;
  }
}

record_pieces::~record_pieces() {
  stop();
}

void record_pieces::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  freed_.notify_all();
  read_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

const record_pieces::piece& record_pieces::next() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (next_given_ > 0) {
    states_[static_cast<std::size_t>(next_given_ - 1) % pieces_.size()] = state::free;
    freed_.notify_one();
  }
  std::size_t slot = static_cast<std::size_t>(next_given_) % pieces_.size();
  while (states_[slot] != state::checked) {
    // Rather than wait, check a piece read that no checker has taken yet.
    if (next_checked_ < next_read_) {
      long seq = next_checked_++;
      lock.unlock();
      check(seq, classes_[0]);
      lock.lock();
      continue;
    }
    checked_.wait(lock);
  }
  states_[slot] = state::taken;
  ++next_given_;
  return pieces_[slot];
}

void record_pieces::read_pieces() {
  for (long seq = 0;; ++seq) {
    std::size_t slot = static_cast<std::size_t>(seq) % pieces_.size();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      freed_.wait(lock, [&] { return stopping_ || states_[slot] == state::free; });
      if (stopping_) return;
    }
    piece& p = pieces_[slot];
    // The first pieces smaller, so the reader of records can start sooner.
    std::size_t want = std::max<std::size_t>(piece_size_ >> (seq < 3 ? 3 - seq : 0), 1);
    bool more = read_into(p, want);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      states_[slot] = state::read;
      next_read_ = seq + 1;
    }
    read_.notify_one();
    checked_.notify_one();  // the reader of records may check it, rather than wait
    if (!more) return;
  }
}

// Fills p with what was carried over and what follows it in the file, up to want bytes (or
// the carry, if more), cut after its last line end so the next piece starts a line. False
// when nothing follows p.
bool record_pieces::read_into(piece& p, std::size_t want) {
  p.line_count = 0;
  p.last = false;
  p.error = 0;
  p.offset = offset_ - static_cast<off_t>(carry_.size());
  if (!carry_.empty()) std::memcpy(p.bytes.data(), carry_.data(), carry_.size());
  p.size = carry_.size();
  carry_.clear();
  while (p.size < want) {
    std::size_t room = want - p.size;
    if (left_ >= 0 && static_cast<off_t>(room) > left_) room = static_cast<std::size_t>(left_);
    ssize_t got = room == 0 ? 0 : files().read(fd_, p.bytes.data() + p.size, room);
    if (got > 0) {
      if (tap_ != nullptr) tap_->read({p.bytes.data() + p.size, static_cast<std::size_t>(got)});
      p.size += static_cast<std::size_t>(got);
      offset_ += got;
      if (left_ >= 0) left_ -= got;
    } else if (got == 0) {
      p.last = true;
      return false;
    } else if (errno != EINTR) {
      p.error = errno;
      return false;
    }
  }
  // A line longer than half a piece is left to run on into the next.
  const void* line_end = memrchr(p.bytes.data(), '\n', p.size);
  if (line_end != nullptr) {
    std::size_t cut =
        static_cast<std::size_t>(static_cast<const char*>(line_end) - p.bytes.data()) + 1;
    if (p.size - cut <= piece_size_ / 2) {
      carry_.assign(p.bytes.data() + cut, p.bytes.data() + p.size);
      p.size = cut;
    }
  }
  return true;
}

void record_pieces::check_pieces(byte_classes& classes) {
  for (;;) {
    long seq;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      read_.wait(lock, [&] { return stopping_ || next_checked_ < next_read_; });
      if (stopping_) return;
      seq = next_checked_++;
    }
    check(seq, classes);
  }
}

// Classifies the bytes of piece seq, which the caller took, into classes and checks its lines.
void record_pieces::check(long seq, byte_classes& classes) {
  std::size_t slot = static_cast<std::size_t>(seq) % pieces_.size();
  piece& p = pieces_[slot];
  p.line_count =
      check_plain_lines(p.bytes.data(), p.size, classes, set_, canonical_wanted_, p.lines.get());
  if (writer_ != nullptr) write_texts(p);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    states_[slot] = state::checked;
  }
  checked_.notify_one();
}

// Writes the text of each line of p the fast path took, one after another. Without the memory
// for them, none is written: the reader of records has them written then.
void record_pieces::write_texts(piece& p) {
  p.texts_written = false;
  try {
    parsed_record record;
    std::size_t used = 0;
    for (std::size_t i = 0; i < p.line_count; ++i) {
      const plain_line_entry& line = p.lines[i];
      take_plain_line(p.bytes.data() + line.at, line.fields, record);
      std::size_t room = writer_->room(record);
      if (used + room > p.texts.size()) p.texts.resize(std::max(2 * p.texts.size(), used + room));
      used =
          static_cast<std::size_t>(writer_->write(record, p.texts.data() + used) - p.texts.data());
      p.text_ends[i] = static_cast<std::uint32_t>(used);
    }
    p.texts_written = true;
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace quendavor
