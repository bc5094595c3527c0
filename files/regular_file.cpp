/*
 * Opens the path first and judges it afterwards through the descriptor, so the file checked is the
 * one handed back even if the name is changed in between.
 */
#include "files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "files/file_system.h"

namespace quendavor {

const char* kind_of_file(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "a special file";
}

int open_regular_file(const char* path, int flags, mode_t mode, store_error& err) {
  // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a symbolic link.
  // O_NOCTTY keeps a terminal from becoming the controlling one before its kind is known.
  int fd = files().open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) {
    err = failed_step("open", path, errno);
    if (errno == ELOOP) err.kind = "a symbolic link";
    return -1;
  }
  struct stat info {};
  if (files().fstat(fd, &info) != 0) {
    err = failed_step("open", path, errno);
  } else if (const char* kind = kind_of_file(info.st_mode)) {
    err = wrong_kind(path, kind);
  } else {
    // Reads and writes of a regular file never block; the flag only kept open() from waiting.
    int status = fcntl(fd, F_GETFL);
    if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
  }
  // Both a failed fstat and a wrong kind end here with err already set, and the caller gets no
  // descriptor to close.
  files().close(fd);
  return -1;
}

}  // namespace quendavor
