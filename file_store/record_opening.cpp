/*
 * Tests whether record.dat can be changed and opens it for a pass, either under a lock the caller
 * goes on holding or as it stands now. In the second case the stat taken at the opening is kept,
 * and still_so later compares a fresh lstat with it. Both openings also give the mode for a new
 * copy.
 */
#include "file_store/record_opening.h"

#include <unistd.h>

#include <cerrno>

#include "file_store/journal_file.h"
#include "files/file_system.h"
#include "files/regular_file.h"
#include "records/records.h"

namespace quendavor {
namespace {

const std::string record_path(record_file);

}  // namespace

// Reads errno, so it has to be called straight after the step that failed, before another call can
// change it.
store_error failed_now(const char* step, const std::string& path) {
  return failed_step(step, path, errno);
}

store_error check_can_change(bool appending) {
  if (files().access(".", W_OK) != 0) {
    return failed_now("change files in", "the working directory");
  }
  struct stat info {};
  if (files().lstat(record_path.c_str(), &info) != 0) {
    return errno == ENOENT ? check_journal_can_be_written() : failed_now("read", record_path);
  }
  if (const char* kind = kind_of_file(info.st_mode)) {
    return wrong_kind(record_path, kind);
  }
  // Only an append writes into the existing file; a rewrite replaces it, which needs the folder
  // writable but not the file.
  if (appending && files().access(record_path.c_str(), W_OK) != 0) {
    return failed_now("write", record_path);
  }
  return check_journal_can_be_written();
}

store_error open_under_lock(directory_lock& lock, record_pass& pass, store_listener* listener,
                            mode_t& mode) {
  if (store_error err = lock.acquire(directory_lock::kind::exclusive, listener)) return err;
  struct stat info {};
  if (store_error err = pass.open(info)) {
    lock.release();
    return err;
  }
  // Drops the file type bits: 0100644 gives 0644.
  mode = pass.exists() ? (info.st_mode & 07777) : 0600;
  return {};
}

store_error record_dat_seen::open(record_pass& pass, store_listener* listener, mode_t& mode) {
  directory_lock lock;
  if (store_error err = lock.acquire(directory_lock::kind::shared, listener)) return err;
  // Cleared first, so that length() gives 0 after a failed opening of a missing or unreadable
  // file.
  info_ = {};
  exists_ = false;
  if (store_error err = pass.open(info_)) return err;
  exists_ = pass.exists();
  mode = exists_ ? (info_.st_mode & 07777) : 0600;
  return {};
}

bool record_dat_seen::still_so(store_error& err) const {
  struct stat now {};
  bool exists = files().lstat(record_path.c_str(), &now) == 0;
  if (!exists && errno != ENOENT) {
    err = failed_now("read", record_path);
    return false;
  }
  const struct stat& seen = info_;
  // Device and inode show another file renamed into place, size and times a change made to the
  // same one; missing both then and now counts as unchanged.
  return exists == exists_ &&
         (!exists || (now.st_dev == seen.st_dev && now.st_ino == seen.st_ino &&
                      now.st_size == seen.st_size && now.st_mtim.tv_sec == seen.st_mtim.tv_sec &&
                      now.st_mtim.tv_nsec == seen.st_mtim.tv_nsec &&
                      now.st_ctim.tv_sec == seen.st_ctim.tv_sec &&
                      now.st_ctim.tv_nsec == seen.st_ctim.tv_nsec));
}

}  // namespace quendavor
