// Replacing a small file whole, as the store replaces record.dat: the new text goes to a new
// file beside it, which is synced and renamed over it, and then the folder is synced. Every
// call goes through the file-system seam, so its failures can be tried.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "files/store_error.h"

namespace quendavor {

// Replaces the file at path with text, with mode. Empty on success; otherwise path is as it
// was and the new file is gone.
[[nodiscard]] store_error replace_file(const std::string& path, std::string_view text, mode_t mode);

}  // namespace quendavor
