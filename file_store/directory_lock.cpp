/*
 * Takes a flock on the working directory, at first without waiting; if another holder is in the
 * way, it tells the listener and then waits, starting the wait again when a signal interrupts it.
 */
#include "file_store/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "files/file_system.h"

namespace quendavor {

store_error directory_lock::acquire(kind how, store_listener* listener) {
  release();
  fd_ = files().open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd_ < 0) return failed_step("open", "the working directory", errno);
  int operation = how == kind::exclusive ? LOCK_EX : LOCK_SH;
  if (files().flock(fd_, operation | LOCK_NB) == 0) return {};
  if (errno == EWOULDBLOCK) {
    if (listener != nullptr) listener->waiting_for_another_copy();
    int result;
    do {
      result = files().flock(fd_, operation);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return {};
  }
  // Built before release(), whose close could change errno.
  store_error failed = failed_step("lock", "the working directory", errno);
  release();
  return failed;
}

void directory_lock::release() {
  if (fd_ < 0) return;
  files().close(fd_);  // closing the last descriptor releases the lock
  fd_ = -1;
}

}  // namespace quendavor
