/*
 * Holds an flock on the working directory through a descriptor that acquire() opens and release()
 * closes; a negative fd_ means that nothing is held.
 */
#include "records/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "console/console.h"
#include "records/file_system.h"

namespace quendavor {

bool directory_lock::acquire(kind how) {
  release();
  fd_ = files().open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd_ < 0) {
    warn(std::string("cannot open the working directory: ") + std::strerror(errno));
    return false;
  }
  int operation = how == kind::exclusive ? LOCK_EX : LOCK_SH;
  // Tried without blocking first, so that the user is told before the program starts to wait.
  if (files().flock(fd_, operation | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) {
    warn("another copy of the program is using record.dat in this folder; waiting for it");
    int result;
    // A signal can interrupt the wait, which then has to be started again.
    do {
      result = files().flock(fd_, operation);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return true;
  }
  warn(std::string("cannot lock the working directory: ") + std::strerror(errno));
  release();
  return false;
}

void directory_lock::release() {
  if (fd_ < 0) return;
  files().close(fd_);  // closing the last descriptor releases the lock
  fd_ = -1;
}

}  // namespace quendavor
