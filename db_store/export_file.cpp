/*
 * Calls go in the order open, put as often as needed, commit. The first failure is kept in err_,
 * which stops later writes and keeps commit from renaming. While fd_ is open the destructor owns
 * the cleanup; commit takes it over once it closes the file.
 */
#include "db_store/export_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "files/file_system.h"
#include "files/regular_file.h"

namespace quendavor {
namespace {

constexpr std::size_t write_chunk = 256 * 1024;

}  // namespace

export_file::~export_file() {
  if (fd_ >= 0) {
    files().close(fd_);
    files().unlink(temporary_.c_str());
  }
}

store_error export_file::open() {
  struct stat info {};
  if (files().lstat(path_.c_str(), &info) == 0) {
    if (const char* kind = kind_of_file(info.st_mode)) return wrong_kind(path_, kind);
    // Keeps the permission bits and drops the file type.
    mode_ = info.st_mode & 07777;
  } else if (errno != ENOENT) {
    return failed_step("read", path_, errno);
  }
  // A file left by an earlier run would make the O_EXCL below fail.
  if (files().unlink(temporary_.c_str()) != 0 && errno != ENOENT) {
    return failed_step("remove the old", temporary_, errno);
  }
  fd_ =
      files().open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) return failed_step("create", temporary_, errno);
  return {};
}

void export_file::put(std::string_view bytes) {
  buffer_ += bytes;
  if (buffer_.size() >= write_chunk) flush();
}

store_error export_file::commit() {
  flush();
  if (!err_ && files().fchmod(fd_, mode_) != 0)
    err_ = failed_step("set the mode of", temporary_, errno);
  // Synced before the rename, so a crash cannot leave the target's name on unwritten data.
  if (!err_ && files().fsync(fd_) != 0) err_ = failed_step("sync", temporary_, errno);
  if (err_) return err_;
  int fd = fd_;
  // Cleared before the close, so the destructor does not close the descriptor again.
  fd_ = -1;
  if (files().close(fd) != 0) err_ = failed_step("close", temporary_, errno);
  if (!err_ && files().rename(temporary_.c_str(), path_.c_str()) != 0) {
    err_ = failed_step("rename", temporary_, errno);
  }
  if (err_) {
    files().unlink(temporary_.c_str());
    return err_;
  }
  // "a/b" gives "a", "b" gives ".", and "/b" gives "/", since at least one character is kept.
  std::string folder = path_.find('/') == std::string::npos
                           ? std::string(".")
                           : path_.substr(0, std::max<std::size_t>(path_.rfind('/'), 1));
  int dir = files().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir >= 0) {
    files().fsync(dir);
    files().close(dir);
  }
  return {};
}

void export_file::flush() {
  if (!err_ && !write_all(fd_, buffer_.data(), buffer_.size())) {
    err_ = failed_step("write", temporary_, errno);
  }
  buffer_.clear();
}

}  // namespace quendavor
