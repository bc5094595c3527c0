// The classes of bytes the fast path reads lines on, held to their definition byte by byte:
// every byte value, at every place in a group of 64, in stretches of every length, on each
// instruction set the processor has.
#include "records/byte_classes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quendavor {
namespace {

bool in_class(byte_classes::kind kind, unsigned char c) {
  switch (kind) {
    case byte_classes::blank:
      return c == ' ';
    case byte_classes::control:
      return c >= '\t' && c <= '\r';
    case byte_classes::digit:
      return c >= '0' && c <= '9';
    case byte_classes::mark:
      return c == '-' || c == '.' || c == '/';
    default:
      return false;
  }
}

TEST(ByteClasses, EachByteIsInItsOwnClassesAndNoOther) {
  std::mt19937_64 random(1222);
  for (instruction_set set : {instruction_set::sse2, instruction_set::avx2}) {
    if (set == instruction_set::avx2 && best_instruction_set() != instruction_set::avx2) continue;
    for (int round = 0; round < 2000; ++round) {
      std::string bytes(1 + random() % 300, '\0');
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Every value in turn at the start, then any.
        bytes[i] = static_cast<char>(round < 256 && i % 64 == 0 ? round : random() % 256);
      }
      byte_classes classes;
      classes.reserve(bytes.size());
      std::size_t from = 64 * (random() % (bytes.size() / 64 + 1));
      classes.classify(bytes.data(), 0, from, set);
      classes.classify(bytes.data(), from, bytes.size(), set);  // in two stretches
      for (int k = 0; k < byte_classes::kinds; ++k) {
        auto kind = static_cast<byte_classes::kind>(k);
        const std::uint64_t* mask = classes.mask(kind);
        for (std::size_t i = 0; i < (bytes.size() + 63) / 64 * 64; ++i) {
          bool bit = (mask[i / 64] >> (i % 64) & 1) != 0;
          bool expected = i < bytes.size() && in_class(kind, static_cast<unsigned char>(bytes[i]));
          ASSERT_EQ(bit, expected)
              << name_of(set) << ", class " << k << ", byte " << i << " of " << bytes.size() << ": "
              << static_cast<int>(static_cast<unsigned char>(bytes[i]));
        }
      }
    }
  }
}

}  // namespace
}  // namespace quendavor
