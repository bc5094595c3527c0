// What went wrong in the record store: the step, the file, and the system's reason (or the
// kind of file that is not one the store works with, or a check of its own that failed).
// Nothing in the store prints; whoever called it decides what the clerk sees.
#pragma once

#include <string>

namespace quendavor {

struct store_error {
  const char* step = nullptr;  // "open", "read", "write", ...; null: no error
  std::string path{};
  int error = 0;               // errno, when the system gave one
  const char* kind = nullptr;  // what the file is instead, when it is no regular file
  std::string why{};           // the reason, when it is neither of those

  explicit operator bool() const { return step != nullptr; }
};

// A step that failed with the system's reason.
store_error failed_step(const char* step, std::string path, int error);
// A file that is something other than a regular file.
store_error wrong_kind(std::string path, const char* kind);
// A check of the store's own that failed, with why.
store_error failed_check(const char* step, std::string path, std::string why);

// The whole story: "cannot write new.dat: No space left on device", "record.dat is a symbolic
// link, not a regular file".
std::string describe(const store_error& e);

// The reason alone, as a clerk is told it: "No space left on device".
std::string reason_of(const store_error& e);

}  // namespace quendavor
