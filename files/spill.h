// Bytes set aside in order and read back in the same order, once or again: in memory up to a
// bound, and past it in an unnamed file (in the working folder, or in the system's temporary
// folder where that one has none), so memory does not grow with what is set aside. Items are
// byte strings each kept with its length.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace quendavor {

class spill {
 public:
  spill() = default;
  spill(const spill&) = delete;
  spill& operator=(const spill&) = delete;
  spill(spill&& other) noexcept;
  spill& operator=(spill&& other) noexcept;
  ~spill();

  // Adds bytes after those added before.
  void put(std::string_view bytes);
  // Adds one item: its length, then its bytes.
  void put_item(std::string_view bytes);
  // Whether what was added can no longer be read back whole (the disk was full).
  bool failed() const { return fd_ == failed_fd; }
  // Bytes added so far.
  off_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Drops everything added.
  void clear();

  // Reading: from the first byte again.
  void rewind() { read_at_ = 0; }
  // The next size bytes into out; false when fewer are left, or they cannot be read.
  bool get(void* out, std::size_t size);
  // The next item into bytes; false at the end.
  bool get_item(std::string& bytes);
  // The item at offset at into bytes, at moved past it: a reading of its own, beside get's.
  bool item_at(off_t& at, std::string& bytes) const;
  // Hands every byte added, in pieces, to put (false from put stops it); false when put said
  // false or the bytes cannot be read back.
  template <typename Put>
  bool each_piece(Put put) const {
    if (!write_pending() || failed()) return false;
    if (fd_ < 0) return memory_.empty() || put(std::string_view(memory_));
    char chunk[64 * 1024];
    for (off_t at = 0; at < size_;) {
      std::size_t want = static_cast<std::size_t>(std::min<off_t>(size_ - at, sizeof chunk));
      if (!read_back(chunk, want, at) || !put(std::string_view(chunk, want))) return false;
      at += static_cast<off_t>(want);
    }
    return true;
  }

 private:
  static constexpr int in_memory = -1;
  static constexpr int failed_fd = -2;
  bool read_back(char* out, std::size_t size, off_t at) const;
  // Writes what waits to go to the unnamed file; false when it cannot.
  bool write_pending() const;

  std::string memory_{};
  mutable std::string pending_{};  // bytes for the unnamed file, not written yet
  mutable int fd_ = in_memory;
  off_t size_ = 0;
  off_t read_at_ = 0;
};

}  // namespace quendavor
