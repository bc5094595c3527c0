// The record file an export writes: a new file beside the target, written a chunk at a time,
// synced, then renamed over the target, so the target is either as it was or whole.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "files/store_error.h"

namespace quendavor {

class export_file {
 public:
  explicit export_file(std::string path) : path_(std::move(path)), temporary_(path_ + ".new") {}
  // Removes the new file if it was not put in place.
  ~export_file();
  export_file(const export_file&) = delete;
  export_file& operator=(const export_file&) = delete;

  // Makes the new file (path.new, mode 0600, without following a link), noting the target's
  // mode; a target that is not a regular file is refused. Empty when made.
  [[nodiscard]] store_error open();
  // Adds bytes after those put before; a failure is kept for commit.
  void put(std::string_view bytes);
  // Writes the rest, gives the new file the target's mode (0600 for a new target), syncs it,
  // renames it over the target and syncs the folder. Empty when the target is replaced;
  // otherwise it is as it was.
  [[nodiscard]] store_error commit();

 private:
  void flush();

  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  mode_t mode_ = 0600;
  std::string buffer_;
  store_error err_;
};

}  // namespace quendavor
