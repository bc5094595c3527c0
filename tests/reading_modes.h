// The ways the record reader reads, for tests that hold them to one another: the instruction
// set of its fast path, and whether a file is read ahead by threads, in pieces of a given size
// (any file, however small, when a test asks for it).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "records/instruction_set.h"
#include "records/record_reader.h"

namespace quendavor::testing {

struct reading_mode {
  instruction_set set = best_instruction_set();
  std::size_t piece_size = 0;  // 0: read alone; else read ahead in pieces of this size

  std::string name() const {
    return std::string(name_of(set)) +
           (piece_size == 0 ? ", alone" : ", ahead in pieces of " + std::to_string(piece_size));
  }
};

// Reads as mode says while it lives.
class reading_as {
 public:
  explicit reading_as(const reading_mode& mode)
      : set_(instruction_set_in_use()), ahead_(read_ahead_settings()) {
    use_instruction_set(mode.set);
    if (mode.piece_size > 0) {
      read_ahead_settings().from_size = 0;
      read_ahead_settings().piece_size = mode.piece_size;
    }
  }
  ~reading_as() {
    use_instruction_set(set_);
    read_ahead_settings() = ahead_;
  }
  reading_as(const reading_as&) = delete;
  reading_as& operator=(const reading_as&) = delete;

 private:
  instruction_set set_;
  read_ahead ahead_;
};

// Each instruction set this processor has, read alone and ahead in pieces of each size.
inline std::vector<reading_mode> reading_modes(std::vector<std::size_t> piece_sizes) {
  std::vector<reading_mode> modes;
  std::vector<instruction_set> sets = {instruction_set::sse2};
  if (best_instruction_set() == instruction_set::avx2) sets.push_back(instruction_set::avx2);
  piece_sizes.insert(piece_sizes.begin(), 0);
  for (instruction_set set : sets) {
    for (std::size_t size : piece_sizes) modes.push_back({set, size});
  }
  return modes;
}

// The mode a test run asks for in QUENDAVOR_TEST_READING ("sse2" and/or "ahead=SIZE",
// separated by a comma), so whole suites can be run again as each mode reads; the default
// when it is unset.
reading_mode reading_mode_from_environment();

}  // namespace quendavor::testing
