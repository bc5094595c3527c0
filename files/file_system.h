// Every file system call the record store makes goes through one seam, so a test can fail a
// write, an fsync or a rename and watch what the store does. Each function behaves as the
// POSIX call of the same name: the same result, errno set on failure.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace quendavor {

class file_system {
 public:
  virtual ~file_system() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t read(int fd, void* buffer, std::size_t size);
  virtual ssize_t write(int fd, const void* buffer, std::size_t size);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int unlink(const char* path);
  virtual int fstat(int fd, struct stat* info);
  virtual int fchmod(int fd, mode_t mode);
  virtual int ftruncate(int fd, off_t size);
  virtual off_t lseek(int fd, off_t offset, int whence);
  virtual int flock(int fd, int operation);
  virtual int lstat(const char* path, struct stat* info);
  // access(2) for the effective user: faccessat with AT_EACCESS.
  virtual int access(const char* path, int mode);
  // An unnamed file (O_TMPFILE) in folder, for reading and writing; and its linking under a
  // name, as linkat through /proc/self/fd does.
  virtual int open_unnamed(const char* folder, mode_t mode);
  virtual int link_unnamed(int fd, const char* path);
  // Asks the kernel to start writing size bytes from offset to the disk (sync_file_range with
  // SYNC_FILE_RANGE_WRITE): a hint that lets the disk work while the program goes on; only
  // fsync makes the data durable.
  virtual void start_writeback(int fd, off_t offset, off_t size);
};

// The file system the record store uses.
file_system& files();

// Makes the store use fs from now on (tests); nullptr puts the real one back.
void use_file_system(file_system* fs);

// Writes all of size bytes, retrying short writes and EINTR. False with errno set on failure.
bool write_all(int fd, const char* data, std::size_t size);

}  // namespace quendavor
