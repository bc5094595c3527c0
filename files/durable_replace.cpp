/*
 * Writes the text under a temporary name in the target's own folder, so the rename stays within
 * one folder and a reader of path sees either the old text or the new. The steps run in order
 * while none has failed, and the first failure is the one returned, after the temporary file is
 * unlinked.
 */
#include "files/durable_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files/file_system.h"

namespace quendavor {
namespace {

// "a/record.dat" gives "a", "/record.dat" gives "/", and a bare "record.dat" gives ".".
std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

store_error replace_file(const std::string& path, std::string_view text, mode_t mode) {
  std::string temporary;
  int fd = -1;
  // O_EXCL refuses a name already in use, so EEXIST moves on to the next number; another error
  // ends the loop.
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = path + ".new." + std::to_string(getpid()) + "." + std::to_string(attempt);
    fd =
        files().open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return failed_step("create a file beside", path, errno);
  store_error err;
  if (!write_all(fd, text.data(), text.size())) {
    err = failed_step("write", temporary, errno);
  } else if (files().fchmod(fd, mode) != 0) {
    // The umask may have taken bits from the mode given to open; fchmod sets them as asked.
    err = failed_step("set the mode of", temporary, errno);
  } else if (files().fsync(fd) != 0) {
    err = failed_step("sync", temporary, errno);
  }
  // The descriptor is closed even after a failure, but a close error does not replace an earlier
  // one.
  if (files().close(fd) != 0 && !err) err = failed_step("close", temporary, errno);
  if (!err && files().rename(temporary.c_str(), path.c_str()) != 0) {
    err = failed_step("rename", temporary, errno);
  }
  if (err) {
    files().unlink(temporary.c_str());
    return err;
  }
  // The rename has already taken effect, so the outcome of this step does not change the result.
  int folder = files().open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (folder >= 0) {
    files().fsync(folder);
    files().close(folder);
  }
  return {};
}

}  // namespace quendavor
