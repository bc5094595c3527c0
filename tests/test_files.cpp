/*
 * Turns record lines into records, builds a record file of awkward lines, and reads, writes and
 * isolates files for tests. The awkward file and its rewritten form come from one builder, so they
 * differ only where a rewrite changes how a number is written. While an in_temporary_folder lives,
 * relative names land in its own folder.
 */
#include "tests/test_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "records/record_parser.h"

namespace quendavor::testing {

account_record record_of(std::string_view line) {
  parsed_record parsed;
  long newlines = 0;
  if (parse_record(line.data(), line.data() + line.size(), true, parsed, newlines) !=
      parse_result::complete) {
    // Marks the test as failed but does not return, so the caller still gets a record.
    ADD_FAILURE() << "not a record: " << line;
  }
  account_record record;
  store_record(parsed, record);
  return record;
}

namespace {

std::string hostile_lines(bool rewritten) {
  return maria + "5 N 1/1/1 1 A C 1.000000 T 340282356779733661637539395458142568448.5 1/1/1\n" +
         "6 N 1/1/1 1 A C 1.000000 T 1.000000 12/25/\n" + "7 " + std::string(70000, 'w') +
         " 1/1/1 1 A C 1.000000 T 1.000000 1/1/1\n" + std::string(70000, ' ') +
         "8 N 1/1/1 1 A C 1.000000 T 1.000000 1/1/1\n" +
         (rewritten
              ? "9 N 1/1/1 1 A C 8.000000 T inf 1/1/1\n10 N 1/1/1 1 A C 1.000000 T -nan 1/1/1\n"
              : "9 N 1/1/1 1 A C 0x1p3 T INF 1/1/1\n10 N 1/1/1 1 A C 1 T -nan 1/1/1\n") +
         jose + "11 N 1/1/1 1 A C 1.000000 T 1.000000 12/25/";
}

}  // namespace

std::string hostile_record_dat() {
  return hostile_lines(false);
}

std::string hostile_record_dat_rewritten() {
  return hostile_lines(true);
}

void write_file(const std::string& path, std::string_view content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string make_temporary_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quendavor-test-XXXXXX").string();
  // mkdtemp writes the name it chose over the X's, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

in_temporary_folder::in_temporary_folder()
    : previous_(std::filesystem::current_path().string()), folder_(make_temporary_folder()) {
  std::filesystem::current_path(folder_);
}

in_temporary_folder::~in_temporary_folder() {
  // Leaves the folder before deleting it, so the process is not left in a directory that is gone.
  std::filesystem::current_path(previous_);
  std::filesystem::remove_all(folder_);
}

}  // namespace quendavor::testing
