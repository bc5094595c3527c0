/*
 * Passes each virtual call on to the system, and holds the single pointer through which files()
 * finds the object in use. write_all goes through files() too, so a substitute installed with
 * use_file_system sees each partial write. The pointer is shared by the whole process and changed
 * without a lock.
 */
#include "files/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace quendavor {
namespace {

file_system real_files;
// Not owned: an object given to use_file_system must outlive its use here.
file_system* current = &real_files;

}  // namespace

int file_system::open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
ssize_t file_system::read(int fd, void* buffer, std::size_t size) {
  return ::read(fd, buffer, size);
}
ssize_t file_system::write(int fd, const void* buffer, std::size_t size) {
  return ::write(fd, buffer, size);
}
int file_system::fsync(int fd) {
  return ::fsync(fd);
}
int file_system::close(int fd) {
  return ::close(fd);
}
int file_system::rename(const char* from, const char* to) {
  return std::rename(from, to);
}
int file_system::unlink(const char* path) {
  return ::unlink(path);
}
int file_system::fstat(int fd, struct stat* info) {
  return ::fstat(fd, info);
}
int file_system::fchmod(int fd, mode_t mode) {
  return ::fchmod(fd, mode);
}
int file_system::ftruncate(int fd, off_t size) {
  return ::ftruncate(fd, size);
}
off_t file_system::lseek(int fd, off_t offset, int whence) {
  return ::lseek(fd, offset, whence);
}
int file_system::flock(int fd, int operation) {
  return ::flock(fd, operation);
}
int file_system::lstat(const char* path, struct stat* info) {
  return ::lstat(path, info);
}
int file_system::access(const char* path, int mode) {
  return ::faccessat(AT_FDCWD, path, mode, AT_EACCESS);
}
int file_system::open_unnamed(const char* folder, mode_t mode) {
  // The file has no name and vanishes when its last descriptor closes, unless link_unnamed has
  // given it one first. O_EXCL is left out because it would forbid that link.
  return ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}
int file_system::link_unnamed(int fd, const char* path) {
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  // The entry under /proc/self/fd is a symbolic link; AT_SYMLINK_FOLLOW makes linkat link the open
  // file behind it rather than the entry. An existing path is not replaced: linkat fails with
  // EEXIST.
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW);
}
void file_system::start_writeback(int fd, off_t offset, off_t size) {
  ::sync_file_range(fd, offset, size, SYNC_FILE_RANGE_WRITE);
}

file_system& files() {
  return *current;
}

void use_file_system(file_system* fs) {
  current = fs != nullptr ? fs : &real_files;
}

// A short write moves data on and leaves the rest for the next turn: if 4 of 10 bytes are taken, 6
// remain. A size of 0 succeeds without a call.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = files().write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write of nothing sets no errno and could repeat forever, so it is turned into a failure
    // with EIO.
    if (written == 0) {
      errno = EIO;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace quendavor
