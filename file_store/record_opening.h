// How the scan, the append and the rewrite open record.dat: under the folder's exclusive lock
// for a locked pass, or as it stands (the shared lock held only to open it) for a pass made
// while the clerk answers, and then whether it is still the file that was read.
#pragma once

#include <sys/stat.h>

#include <string>

#include "file_store/directory_lock.h"
#include "file_store/record_pass.h"
#include "files/store_error.h"
#include "store/store_listener.h"

namespace quendavor {

// Whether an operation can change record.dat: the working folder writable (a rewrite renames
// into it), record.dat a regular file if it exists, and, for a new account (appending), also
// record.dat writable if it exists; with the journal on, the journal writable too. Empty when
// it can.
[[nodiscard]] store_error check_can_change(bool appending);

// A step on path that failed with errno's reason.
store_error failed_now(const char* step, const std::string& path);

// Takes the exclusive lock and opens record.dat for pass; mode gets its mode (0600 for one that
// does not exist yet). On failure the lock is let go.
[[nodiscard]] store_error open_under_lock(directory_lock& lock, record_pass& pass,
                                          store_listener* listener, mode_t& mode);

// record.dat as a pass made ahead read it, to tell at the commit whether it is still so.
class record_dat_seen {
 public:
  // Opens record.dat for pass as it stands, under the folder's shared lock only while it is
  // opened: every change renames or appends, so the length seen is one state of the file.
  // mode gets its mode (0600 for one that does not exist yet).
  [[nodiscard]] store_error open(record_pass& pass, store_listener* listener, mode_t& mode);
  // How much of record.dat there is to read.
  off_t length() const { return exists_ ? info_.st_size : 0; }
  // Whether record.dat is still the file, as it was, that was opened (or still missing). False
  // with err set when it cannot be told.
  bool still_so(store_error& err) const;

 private:
  struct stat info_ {};
  bool exists_ = false;
};

}  // namespace quendavor
