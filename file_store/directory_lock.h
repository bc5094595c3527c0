// Copies of the program working in one folder take turns on record.dat through a lock on the
// folder itself. Locking record.dat would not do: the rename that replaces it gives it a new
// inode, and a copy waiting on the old one would go on to read a file that is gone. The lock
// is held only for one pass over the file, never while the program waits for the clerk.
#pragma once

#include "files/store_error.h"
#include "store/store_listener.h"

namespace quendavor {

class directory_lock {
 public:
  enum class kind { shared, exclusive };

  directory_lock() = default;
  directory_lock(const directory_lock&) = delete;
  directory_lock& operator=(const directory_lock&) = delete;
  ~directory_lock() { release(); }

  // Locks the working directory; while another copy holds a lock that conflicts, tells
  // listener (once, if not null) and waits. Empty on success.
  [[nodiscard]] store_error acquire(kind how, store_listener* listener);

  // Gives the lock up; does nothing when none is held.
  void release();

  // The working directory, open while the lock is held (to fsync after a rename).
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace quendavor
