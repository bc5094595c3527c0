// The conversions the list writes in place, held to printf itself on generated values: ints
// at every width, words shorter and longer than their width, and whole numbers at the edges of
// the plain arithmetic (halves, -0, 10^15, 2^52 and 2^53) and past it.
#include "console/text_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "records/number_text.h"

namespace quendavor {
namespace {

// Hands write the start of a buffer and takes the pointer it returns as one past the last
// character. The length is the difference of the two, so write need not end its text with a null.
template <typename Write>
std::string written(Write write) {
  char room[fixed_room + 64];
  return {room, static_cast<std::size_t>(write(room) - room)};
}

// What printf itself makes of the values, the standard the tests compare with. snprintf returns
// the length of the whole text even if it was cut, and that length is used unchecked, so every
// text asked for must fit the buffer. The longest from %.0f is 310 characters: a sign and 309
// digits.
template <typename... Values>
std::string printed(const char* format, Values... values) {
  char room[fixed_room + 64];
  int size = std::snprintf(room, sizeof room, format, values...);
  return {room, static_cast<std::size_t>(size)};
}

// The seed is fixed, so a failure comes back on every run.
TEST(TextFormat, PaddedIntegersAndWordsAreWrittenAsPrintfWritesThem) {
  std::mt19937_64 random(1222);
  for (int i = 0; i < 100000; ++i) {
    int value = 0;
    switch (random() % 4) {
      case 0:
        // From -1000000 to 1000000. The cast to a signed type comes before the subtraction, which
        // would wrap in the generator's unsigned type.
        value = static_cast<int>(static_cast<std::int64_t>(random() % 2000001) - 1000000);
        break;
      case 1:
        value = static_cast<int>(static_cast<std::uint32_t>(random()));
        break;
      case 2:
        // INT_MIN has no positive counterpart in an int, so code that negated it as an int would
        // overflow.
        value = random() % 2 ? INT_MIN : INT_MAX;
        break;
      default:
        value = static_cast<int>(random() % 20) - 10;
    }
    // Widths 0 to 13 fall below, on and above the 11 characters of -2147483648.
    auto width = static_cast<std::size_t>(random() % 14);
    ASSERT_EQ(written([&](char* at) { return write_padded_integer(at, value, width); }),
              printed("%*d", static_cast<int>(width), value));
    std::string word(random() % 16, 'x');
    // Bytes 0x21 to 0x7e: printable and never null, since %s would stop at a null.
    for (char& c : word) c = static_cast<char>(0x21 + random() % 0x5e);
    ASSERT_EQ(written([&](char* at) { return write_padded_text(at, word, width); }),
              printed("%*s", static_cast<int>(width), word.c_str()));
  }
}

TEST(TextFormat, WholeNumbersAreRoundedAsPrintfRoundsThem) {
  std::mt19937_64 random(20261222);
  // Texts are compared, not numbers, so -0 differs from 0 and a NaN can match. ASSERT_EQ leaves
  // only the lambda, so the loops go on after a mismatch.
  auto check = [](double value) {
    ASSERT_EQ(written([&](char* at) { return write_whole_number(at, value); }),
              printed("%.0f", value))
        << value;
  };
  // Ties go to the even neighbour: 0.5 gives 0, 1.5 and 2.5 both give 2. 0.49999999999999994 must
  // give 0, though adding 0.5 to it in a double yields 1.
  const double edges[] = {0.0,
                          -0.0,
                          0.5,
                          -0.5,
                          1.5,
                          2.5,
                          -2.5,
                          0.49999999999999994,
                          1e15 - 0.5,
                          1e15 - 1,
                          1e15,
                          std::nextafter(1e15, 0.0),
                          4503599627370495.5,
                          4503599627370496.0,
                          9007199254740993.0,
                          9171234567.0,
                          -9171234567.0,
                          std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::denorm_min(),
                          -std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(),
                          -std::numeric_limits<double>::quiet_NaN()};
  for (double value : edges) check(value);
  for (int i = 0; i < 200000; ++i) {
    double value = 0;
    switch (random() % 5) {
      case 0:  // a phone number, as the list mostly shows
        value = static_cast<double>(random() % 100000000000);
        break;
      case 1:  // a half, which is rounded to even
        value = static_cast<double>(random() % 10000000000000) + 0.5;
        break;
      case 2:  // of up to 15 digits and some decimals
        value = static_cast<double>(random() % 1000000000000000) / std::pow(10, random() % 7);
        break;
      case 3:  // near 10^15, where the plain arithmetic ends
        // Quarter steps up to 250 either side of 10^15, all of them exact in a double.
        value = 1e15 + static_cast<double>(static_cast<std::int64_t>(random() % 2001) - 1000) / 4;
        break;
      default: {  // any bits at all
        std::uint64_t bits = random();
        std::memcpy(&value, &bits, sizeof value);
      }
    }
    check(random() % 4 == 0 ? -value : value);
  }
}

}  // namespace
}  // namespace quendavor
