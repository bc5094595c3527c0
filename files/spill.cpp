/*
 * Holds the bytes in one of three states, told by fd_: in memory, in an unnamed file, or failed.
 * put fills memory_ up to the bound, then moves it all to the file and gathers later bytes in
 * pending_, which goes out in larger blocks. The readers write pending_ out first, so they see
 * everything added, and they read by offset, so adding and reading can be mixed.
 */
#include "files/spill.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "files/file_system.h"

namespace quendavor {
namespace {

constexpr std::size_t memory_bound = 1024 * 1024;

// An unnamed file to set bytes aside in: in the working folder, else in the temporary folder.
int unnamed_file() {
  // Tries the working folder, then TMPDIR if it is an absolute path, then /tmp; negative when none
  // of them gives a file.
  int fd = files().open_unnamed(".", 0600);
  if (fd >= 0) return fd;
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp == '/') fd = files().open_unnamed(tmp, 0600);
  return fd >= 0 ? fd : files().open_unnamed("/tmp", 0600);
}

}  // namespace

// Taking the descriptor out of other keeps its destructor from closing the file that now belongs
// here.
spill::spill(spill&& other) noexcept
    : memory_(std::move(other.memory_)),
      pending_(std::move(other.pending_)),
      fd_(std::exchange(other.fd_, in_memory)),
      size_(std::exchange(other.size_, 0)),
      read_at_(std::exchange(other.read_at_, 0)) {}

spill& spill::operator=(spill&& other) noexcept {
  // Assigning to itself must be skipped, since clear would drop the very bytes to be kept.
  if (this != &other) {
    clear();
    memory_ = std::move(other.memory_);
    pending_ = std::move(other.pending_);
    fd_ = std::exchange(other.fd_, in_memory);
    size_ = std::exchange(other.size_, 0);
    read_at_ = std::exchange(other.read_at_, 0);
  }
  return *this;
}

spill::~spill() {
  clear();
}

void spill::clear() {
  if (fd_ >= 0) files().close(fd_);
  fd_ = in_memory;
  memory_.clear();
  memory_.shrink_to_fit();
  pending_.clear();
  pending_.shrink_to_fit();
  size_ = read_at_ = 0;
}

// Const so that the const readers can call it, which is why pending_ and fd_ are mutable. A failed
// write closes the file and leaves the spill failed until clear or an assignment: part of the
// bytes is lost, so nothing more is added or read.
bool spill::write_pending() const {
  if (fd_ < 0 || pending_.empty()) return true;
  bool written = write_all(fd_, pending_.data(), pending_.size());
  pending_.clear();
  if (!written) {
    files().close(fd_);
    fd_ = failed_fd;
  }
  return written;
}

void spill::put(std::string_view bytes) {
  if (failed() || bytes.empty()) return;
  // The bound is 1048576 bytes: with 1048570 held, 6 more stay in memory and 7 more cause the move
  // to a file. If no file can be made, fd_ stays in_memory and the next put past the bound tries
  // again.
  if (fd_ == in_memory && memory_.size() + bytes.size() > memory_bound) {
    int fd = unnamed_file();
    if (fd >= 0) {
      if (write_all(fd, memory_.data(), memory_.size())) {
        fd_ = fd;
        memory_.clear();
        memory_.shrink_to_fit();
      } else {
        files().close(fd);
        fd_ = failed_fd;
        return;
      }
    }  // no unnamed file anywhere: memory it is
  }
  if (fd_ >= 0) {
    pending_.append(bytes);
    if (pending_.size() >= 64 * 1024 && !write_pending()) return;
  } else {
    memory_.append(bytes);
  }
  size_ += static_cast<off_t>(bytes.size());
}

// The length is 8 bytes in the machine's own byte order, so "abc" takes 11 bytes in all.
void spill::put_item(std::string_view bytes) {
  std::uint64_t length = bytes.size();
  put({reinterpret_cast<const char*>(&length), sizeof length});
  put(bytes);
}

// Checks no range in memory: the caller must have made sure that size bytes exist from at, and
// that pending_ is written.
bool spill::read_back(char* out, std::size_t size, off_t at) const {
  if (fd_ < 0) {
    std::memcpy(out, memory_.data() + at, size);
    return true;
  }
  while (size > 0) {
    // pread leaves the file's own position alone, so the next write still lands at the end.
    ssize_t got = pread(fd_, out, size, at);
    if (got <= 0) return false;
    out += got;
    size -= static_cast<std::size_t>(got);
    at += got;
  }
  return true;
}

bool spill::get(void* out, std::size_t size) {
  // write_pending comes before failed() because it may be what makes the spill fail. The request
  // is met whole or not at all, and read_at_ moves only after a full read.
  if (!write_pending() || failed() || size_ - read_at_ < static_cast<off_t>(size)) return false;
  if (!read_back(static_cast<char*>(out), size, read_at_)) return false;
  read_at_ += static_cast<off_t>(size);
  return true;
}

bool spill::get_item(std::string& bytes) {
  std::uint64_t length = 0;
  // The length is compared with what is left before bytes is resized to it.
  if (!get(&length, sizeof length) || size_ - read_at_ < static_cast<off_t>(length)) return false;
  bytes.resize(length);
  return get(bytes.data(), bytes.size());
}

// Leaves read_at_ alone, and moves at only once the whole item is read: with "abc" at 0, at
// becomes 11.
bool spill::item_at(off_t& at, std::string& bytes) const {
  std::uint64_t length = 0;
  if (!write_pending() || failed() || size_ - at < static_cast<off_t>(sizeof length) ||
      !read_back(reinterpret_cast<char*>(&length), sizeof length, at) ||
      size_ - at - static_cast<off_t>(sizeof length) < static_cast<off_t>(length)) {
    return false;
  }
  bytes.resize(length);
  if (!read_back(bytes.data(), bytes.size(), at + static_cast<off_t>(sizeof length))) return false;
  at += static_cast<off_t>(sizeof length + length);
  return true;
}

}  // namespace quendavor
