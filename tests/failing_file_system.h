// A file system that fails one kind of call: the nth such call, or the nth and every later one.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "files/file_system.h"

namespace quendavor::testing {

// Each value stands for one overridden call of failing_file_system, and one object fails a single
// kind; the other kinds go through to the real file system.
enum class fs_call {
  open,
  read,
  write,
  fsync,
  close,
  rename,
  fchmod,
  flock,
  access,
  open_unnamed,
  link_unnamed
};

inline const char* name_of(fs_call call) {
  switch (call) {
    case fs_call::open:
      return "open";
    case fs_call::read:
      return "read";
    case fs_call::write:
      return "write";
    case fs_call::fsync:
      return "fsync";
    case fs_call::close:
      return "close";
    case fs_call::rename:
      return "rename";
    case fs_call::fchmod:
      return "fchmod";
    case fs_call::flock:
      return "flock";
    case fs_call::access:
      return "access";
    case fs_call::open_unnamed:
      return "open_unnamed";
    case fs_call::link_unnamed:
      return "link_unnamed";
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, so a
  // compiler can warn when a new value is left out.
  return "?";
}

class failing_file_system : public file_system {
 public:
  // Fails call number nth (from 1) of kind with error; with every_later, all after it too.
  // A failing write first writes half of what it was given, as a full disk may.
  failing_file_system(fs_call kind, int nth, int error, bool every_later = false,
                      std::string only_path = "")
      : kind_(kind),
        nth_(nth),
        error_(error),
        every_later_(every_later),
        only_path_(std::move(only_path)) {}

  // Counts calls of the chosen kind, failed ones included. For open and access with a path given,
  // calls on other paths are left out.
  int calls() const { return count_; }

  int open(const char* path, int flags, mode_t mode) override {
    // The path is compared before fails() is asked, so opens of other files do not use up the
    // count.
    if ((only_path_.empty() || only_path_ == path) && fails(fs_call::open)) return -1;
    return file_system::open(path, flags, mode);
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    if (fails(fs_call::read)) return -1;
    return file_system::read(fd, buffer, size);
  }
  ssize_t write(int fd, const void* buffer, std::size_t size) override {
    // A failing write takes two calls. Given 10 bytes, the first writes 5 and returns 5; when the
    // caller comes back with the rest, that call fails without being counted. A write of one byte
    // cannot be halved and fails at once.
    if (fail_next_write_ || fails(fs_call::write)) {
      if (!fail_next_write_ && size > 1) {
        fail_next_write_ = true;  // the rest of this write fails
        return file_system::write(fd, buffer, size / 2);
      }
      fail_next_write_ = false;
      // The second call may get here without passing through fails(), so errno is set here.
      errno = error_;
      return -1;
    }
    return file_system::write(fd, buffer, size);
  }
  int fsync(int fd) override { return fails(fs_call::fsync) ? -1 : file_system::fsync(fd); }
  int close(int fd) override {
    bool fail = fails(fs_call::close);
    int result = file_system::close(fd);  // the descriptor is gone even when close fails
    // The error is set after the real close, which could have overwritten the one fails() set.
    if (fail) errno = error_;
    return fail ? -1 : result;
  }
  int rename(const char* from, const char* to) override {
    return fails(fs_call::rename) ? -1 : file_system::rename(from, to);
  }
  int fchmod(int fd, mode_t mode) override {
    return fails(fs_call::fchmod) ? -1 : file_system::fchmod(fd, mode);
  }
  int flock(int fd, int operation) override {
    return fails(fs_call::flock) ? -1 : file_system::flock(fd, operation);
  }
  int open_unnamed(const char* folder, mode_t mode) override {
    return fails(fs_call::open_unnamed) ? -1 : file_system::open_unnamed(folder, mode);
  }
  int link_unnamed(int fd, const char* path) override {
    return fails(fs_call::link_unnamed) ? -1 : file_system::link_unnamed(fd, path);
  }
  int access(const char* path, int mode) override {
    if ((only_path_.empty() || only_path_ == path) && fails(fs_call::access)) return -1;
    return file_system::access(path, mode);
  }

 private:
  // With nth 2, the first call passes, the second fails, and the third fails only with
  // every_later. Asking counts the call, so each override must ask once per call.
  bool fails(fs_call call) {
    if (call != kind_) return false;
    ++count_;
    bool fail = count_ == nth_ || (every_later_ && count_ > nth_);
    if (fail) errno = error_;
    return fail;
  }

  fs_call kind_;
  int nth_;
  int error_;
  bool every_later_;
  // Empty means every path. Only open and access look at it; rename and link_unnamed fail whatever
  // their path.
  std::string only_path_;
  int count_ = 0;
  bool fail_next_write_ = false;
};

}  // namespace quendavor::testing
