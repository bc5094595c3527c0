// What the tests share: temporary folders, whole files read and written, and the sample
// accounts most tables start from.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/records.h"

namespace quendavor::testing {

// The sample accounts, each a line of record.dat with its newline.
inline const std::string maria =
    "101 Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 saving 5000.000000 12/25/2021\n";
inline const std::string jose =
    "102 Jose 1/2/1985 40 Davao 1234 9181112222.000000 current -200.000000 1/5/2022\n";

// A record.dat holding every hostile case a careless or malicious hand has left: a balance
// past the largest float in the usual form, a date cut short on a middle line and on the last
// (without its newline), a word and leading blanks past 64 KiB (damaged, all of them), and
// spellings of reals earlier programs wrote (hex, inf, -nan: read). Lines 2 to 5 and 9 are
// damaged.
std::string hostile_record_dat();
// The same file after a rewrite: every damaged byte kept, every record in the line format.
std::string hostile_record_dat_rewritten();

// The same line without its newline.
inline std::string without_newline(const std::string& line) {
  return line.substr(0, line.size() - 1);
}

// The account on a line of record.dat, read by the record store's own parser.
account_record record_of(std::string_view line);

// Writes content to path, replacing it.
void write_file(const std::string& path, std::string_view content);
// The whole of path, or nullopt when it does not exist.
std::optional<std::string> read_file(const std::string& path);
// A new empty folder under the system's temporary folder.
std::string make_temporary_folder();

// Runs a test in a temporary folder of its own, its working directory while it runs.
class in_temporary_folder {
 public:
  in_temporary_folder();
  ~in_temporary_folder();
  const std::string& path() const { return folder_; }

 private:
  std::string previous_;
  std::string folder_;
};

}  // namespace quendavor::testing
