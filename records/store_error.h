// What went wrong in the record store: the step, the file, and the system's reason (or the
// kind of file that is not one the store works with). Nothing in the store prints; whoever
// called it decides what the clerk sees.
#pragma once

#include <string>

namespace quendavor {

struct store_error {
  const char* step = nullptr;  // "open", "read", "write", ...; null: no error
  std::string path;
  int error = 0;               // errno, when the system gave one
  const char* kind = nullptr;  // what the file is instead, when it is no regular file

  explicit operator bool() const { return step != nullptr; }
};

// "cannot write new.dat: No space left on device", "record.dat is a symbolic link, not a
// regular file".
std::string describe(const store_error& e);

}  // namespace quendavor
