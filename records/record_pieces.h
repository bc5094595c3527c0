// record.dat read ahead by threads: one thread reads it in pieces cut at line ends, and one or
// two classify each piece's bytes and check its lines with the fast path (check_plain_lines),
// and write a text of each line they took when a record_text_writer is given, while the reader
// of records takes the pieces back in file order. Memory stays bounded: a few pieces are in
// flight, and a piece is read again into only once the one before it was given back.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "files/io_buffer.h"
#include "records/byte_classes.h"
#include "records/instruction_set.h"
#include "records/plain_line.h"
#include "records/record_text_writer.h"

namespace quendavor {

class byte_tap;

class record_pieces {
 public:
  struct piece {
    io_buffer bytes;  // bytes[0, size) are the file's from offset on
    std::size_t size = 0;
    off_t offset = 0;
    bool last = false;  // nothing follows in the file (or within the limit)
    int error = 0;      // reading on after these bytes failed with this errno
    std::unique_ptr<plain_line_entry[]> lines;  // the lines the fast path took, in order
    std::size_t line_count = 0;
    // With a writer: the texts of those lines one after another, line i's ending at
    // text_ends[i]; texts_written is false when they could not be written (no memory for them).
    io_buffer texts;
    std::unique_ptr<std::uint32_t[]> text_ends;
    bool texts_written = false;
  };

  // Reads fd (which stays the caller's) from where it stands, at most limit bytes (all when
  // negative), in pieces of piece_size bytes, with checkers threads checking them (with set's
  // instructions; with canonical_wanted, also whether each line is written back as it
  // stands; with writer, also the text of each line they took). tap, if not null, sees every
  // byte read, in order, from the reading thread.
  record_pieces(int fd, off_t limit, byte_tap* tap, std::size_t piece_size, int checkers,
                instruction_set set, bool canonical_wanted, const record_text_writer* writer);
  // Stops the threads, wherever they are, and waits for them.
  ~record_pieces();
  record_pieces(const record_pieces&) = delete;
  record_pieces& operator=(const record_pieces&) = delete;

  // The next piece, in file order, read and checked; the piece given before goes back to be
  // read into. The last piece given has last or error set (and may hold no bytes). Rather
  // than wait for the checkers, the caller checks a piece itself when one is ready for it.
  const piece& next();

 private:
  enum class state { free, read, checked, taken };

  void stop();
  void read_pieces();
  void check_pieces(byte_classes& classes);
  void check(long seq, byte_classes& classes);
  void write_texts(piece& p);
  bool read_into(piece& p, std::size_t want);

  int fd_;
  off_t left_;
  byte_tap* tap_;
  std::size_t piece_size_;
  instruction_set set_;
  bool canonical_wanted_;
  const record_text_writer* writer_;
  std::vector<piece> pieces_;
  std::vector<state> states_;
  std::vector<byte_classes> classes_;  // for the reader of records, then for each checker
  std::vector<char> carry_;            // the start of a line the last piece read was cut before
  off_t offset_ = 0;                   // of the next byte to read, from where reading began
  std::mutex mutex_;
  std::condition_variable freed_;    // a piece given back: the reading thread waits
  std::condition_variable read_;     // a piece read: the checkers wait
  std::condition_variable checked_;  // a piece checked, or read: the reader of records waits
  bool stopping_ = false;
  long next_read_ = 0;     // the sequence number of the next piece to read
  long next_checked_ = 0;  // of the next piece a checker takes
  long next_given_ = 0;    // of the next piece next() gives
  std::vector<std::thread> threads_;
};

}  // namespace quendavor
