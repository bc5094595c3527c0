// The guard a rewrite keeps over damaged text whose own bytes do not tell that it is damaged:
// a record that could not be read may have looked up to the reach past its first byte, so what
// follows it decides how it reads. What the rewrite puts after such a stretch, as far as its
// reach, is kept; once the reach is all put, the stretch is read again as put if the caller's
// change came near, and a change that would make it read as part of a record fails.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "files/store_error.h"

namespace quendavor {

class damaged_guard {
 public:
  // Forgets every stretch, for a new pass.
  void clear();

  // A damaged stretch begins: its unreadable record starts at start in the copy and at
  // record_offset in record.dat, on line line; the first skip bytes of the stretch come before
  // that record.
  void start_stretch(off_t start, off_t record_offset, long line, std::size_t skip);
  // A piece of the stretch being read.
  void stretch_piece(std::string_view text);
  bool stretch_pending() const { return pending_; }
  // The stretch read last is over (newline_held: its line end is not put yet). When its own
  // bytes do not tell that it is damaged it is guarded, and the end of its reach in record.dat
  // is returned, up to which what follows must be copied as it stands; else 0.
  off_t settle_stretch(bool newline_held);

  // Whether no stretch is guarded: bytes put need not be seen.
  bool empty() const { return guards_.empty(); }
  // The caller's change is near: every stretch guarded now is read again.
  void touch();
  // Bytes put to the copy, which then holds size bytes: each guard whose reach is all put is
  // read again. Empty unless a stretch would read as part of a record.
  [[nodiscard]] store_error see(std::string_view bytes, off_t size);
  // The end of the pass: every stretch still guarded is read again.
  [[nodiscard]] store_error finish(off_t size);

 private:
  [[nodiscard]] store_error check(bool at_the_end, off_t size);

  struct guard {
    off_t start;  // in the copy, of the record that could not be read
    long line;    // of record.dat
    bool touched;
  };
  std::vector<guard> guards_;
  std::string since_;      // what was put from the first guard's start
  off_t since_start_ = 0;  // where that is in the copy
  // The stretch being read: where its record starts (in the copy and in record.dat), its line,
  // and its bytes from there (up to the reach), to tell whether they alone make it damaged.
  bool pending_ = false;
  off_t start_ = 0, record_offset_ = 0;
  long line_ = 0;
  std::size_t skip_ = 0;
  std::string text_;
};

}  // namespace quendavor
