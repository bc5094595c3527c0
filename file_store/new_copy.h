// The new copy of record.dat that a rewrite writes: new.dat, made under the folder's lock; or an
// unnamed file written while the clerk answers and named new.dat once the lock is held; or no
// file at all, when only the digest of what would be written is wanted. Bytes go through a
// buffer, the disk is asked to start on them as they come, and every byte is digested.
#pragma once

#include <sys/types.h>

#include <cstring>
#include <string>
#include <string_view>

#include "files/io_buffer.h"
#include "files/store_error.h"
#include "journal/digest.h"

namespace quendavor {

class new_copy {
 public:
  new_copy() = default;
  new_copy(const new_copy&) = delete;
  new_copy& operator=(const new_copy&) = delete;
  ~new_copy() { abandon(); }

  // Makes new.dat (mode 0600, never through a symbolic link), removing one left behind first;
  // the caller holds the exclusive lock. On failure nothing is left.
  [[nodiscard]] store_error create();
  // Makes an unnamed file in the working directory (O_TMPFILE), for name to name later; fails
  // where the file system has no unnamed files.
  [[nodiscard]] store_error create_unnamed();
  // Writes nothing: only the digest of what is put is kept.
  void digest_only() { digest_only_ = true; }
  // Starts afresh: nothing put, nothing failed.
  void start();

  // Whether bytes put go somewhere: to a file, or to the digest alone.
  bool is_open() const { return fd_ >= 0 || digest_only_; }
  bool has_file() const { return fd_ >= 0; }
  bool unnamed() const { return unnamed_; }

  // Adds bytes, through the buffer (or, larger than it, at once). Nothing is written once
  // something failed.
  void put(std::string_view bytes);
  // Adds a newline, then line, straight into the buffer; false, adding nothing, when the buffer
  // lacks the room. The copy must be open.
  bool put_after_newline(std::string_view line) {
    std::size_t size = line.size() + 1;
    if (pending_size_ + size > pending_.size()) return false;
    pending_[pending_size_] = '\n';
    std::memcpy(pending_.data() + pending_size_ + 1, line.data(), line.size());
    pending_size_ += size;
    size_ += static_cast<off_t>(size);
    ends_with_newline_ = false;
    return true;
  }
  // Adds a newline straight into the buffer; false, adding nothing, when it is full or the copy
  // is not open.
  bool put_newline() {
    if (!is_open() || pending_size_ >= pending_.size()) return false;
    pending_[pending_size_++] = '\n';
    ++size_;
    ends_with_newline_ = true;
    return true;
  }
  // How many bytes were put, and whether they end a line (or are none).
  off_t size() const { return size_; }
  bool ends_with_newline() const { return ends_with_newline_; }
  // Writes what the buffer holds.
  void flush();

  // The first failure: a write, or a check of the rewrite's own (fail); empty while none.
  const store_error& failure() const { return failed_; }
  void fail(store_error err) {
    if (!failed_) failed_ = std::move(err);
  }
  // The digest of every byte put and flushed.
  std::string digest() const { return digest_.hex(); }

  // Writes what is pending and makes the copy durable with mode (set first, so the fsync makes
  // it durable along with the data); closes it unless it is unnamed. Empty when it is so.
  [[nodiscard]] store_error finish(mode_t mode);
  // Names the unnamed copy new.dat, removing one left behind first. not_here is set when it
  // cannot be named here, so the change is to be made again some other way.
  [[nodiscard]] store_error name(bool& not_here);
  // Puts new.dat in place of record.dat; false with errno set when the rename failed.
  bool rename_over_record_dat();
  // After the rename, or after a change given up: new.dat is gone (removed, unless kept by
  // the rename).
  void done(bool renamed);
  // Drops the copy: new.dat is removed, an unnamed copy closed.
  void abandon();

 private:
  int fd_ = -1;
  bool unnamed_ = false;
  bool digest_only_ = false;
  io_buffer pending_;  // bytes not yet written
  std::size_t pending_size_ = 0;
  off_t size_ = 0;            // bytes put
  off_t written_ = 0;         // bytes written so far
  off_t handed_to_disk_ = 0;  // of those, the ones the disk was asked to start on
  bool ends_with_newline_ = true;
  quendavor::digest digest_;
  store_error failed_;
};

// Removes new.dat if a rewrite has it open and unfinished; safe to call from a signal handler.
void remove_unfinished_temporary_file();

}  // namespace quendavor
