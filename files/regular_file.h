// Opening the store's files as what they must be: regular files. A symbolic link (dangling or
// not), a folder, a FIFO or a device is refused for what it is, and opening never blocks, so a
// FIFO named record.dat cannot hang the program.
#pragma once

#include <sys/types.h>

#include "files/store_error.h"

namespace quendavor {

// Opens path with flags (O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC added) and mode, and checks that
// it is a regular file. Returns the descriptor, or -1 with err set; a missing file is -1 with
// err.error ENOENT.
[[nodiscard]] int open_regular_file(const char* path, int flags, mode_t mode, store_error& err);

// The name of the kind of file mode is ("a folder", "a FIFO", ...); null for a regular file.
const char* kind_of_file(mode_t mode);

}  // namespace quendavor
