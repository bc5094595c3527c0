// The classes of bytes the fast line reader checks a line on, found for a whole stretch of
// bytes at once rather than line by line: for each byte, one bit in each of four masks, 64
// bytes a word. A line's blanks, its end and each number's digits and marks are then read off
// the masks, a window of bits at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "records/instruction_set.h"

namespace quendavor {

class byte_classes {
 public:
  enum kind {
    blank,    // ' '
    control,  // '\t' to '\r': the line end, and white space a usual line does not hold
    digit,    // '0' to '9'
    mark,     // '-', '.' or '/': a number's sign, point and a date's slashes
    kinds
  };

  // Makes room for the classes of size bytes.
  void reserve(std::size_t size);
  // Classifies bytes[from, to) with set's instructions; from is a multiple of 64 and to at
  // most the size reserved. The bits of a last word past to are 0.
  void classify(const char* bytes, std::size_t from, std::size_t to, instruction_set set);

  // Mask k: bit i % 64 of word i / 64 for byte i. Each mask has two spare words after the
  // last, so that a window of 64 bits can be read from any byte reserved.
  const std::uint64_t* mask(kind k) const { return words_.get() + k * stride_; }
  const std::uint64_t* words() const { return words_.get(); }
  std::size_t stride() const { return stride_; }

 private:
  struct release {
    void operator()(std::uint64_t* words) const { std::free(words); }
  };
  std::unique_ptr<std::uint64_t, release> words_;  // zero until classified: taken with calloc,
                                                   // whose large blocks are touched only as used
  std::size_t stride_ = 0;                         // words of one mask
};

// The same into masks of one's own: mask k at words + k * stride.
void classify_bytes(const char* bytes, std::size_t from, std::size_t to, instruction_set set,
                    std::uint64_t* words, std::size_t stride);

}  // namespace quendavor
