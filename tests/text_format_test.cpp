// The conversions the list writes in place, held to printf itself on generated values: ints
// at every width, words shorter and longer than their width, and whole numbers at the edges of
// the plain arithmetic (halves, -0, 10^15, 2^52 and 2^53) and past it.
#include "console/text_format.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "records/number_text.h"

namespace quendavor {
namespace {

// Runs the list's writers on a plain buffer and compares the text they leave with what printf
// makes of the same value. written() hands a writer its room and gets back the address just past
// the last character, which gives the length; printed() makes the expected text. The first two
// tests feed both with edge values and random ones from fixed seeds, so a failure comes back on
// the next run. The last test holds a shortcut to the same standard: a stored text may be copied
// unconverted only if printf would write that very text for its value.
template <typename Write>
std::string written(Write write) {
  char room[fixed_room + 64];
  return {room, static_cast<std::size_t>(write(room) - room)};
}

// snprintf returns the length the whole text needs, even when the room is too small, so the room
// has to hold the longest text asked for: 310 characters, for the largest double with a minus sign
// under %.0f.
template <typename... Values>
std::string printed(const char* format, Values... values) {
  char room[fixed_room + 64];
  int size = std::snprintf(room, sizeof room, format, values...);
  return {room, static_cast<std::size_t>(size)};
}

TEST(TextFormat, PaddedIntegersAndWordsAreWrittenAsPrintfWritesThem) {
  std::mt19937_64 random(1222);
  for (int i = 0; i < 100000; ++i) {
    int value = 0;
    switch (random() % 4) {
      case 0:
        value = static_cast<int>(static_cast<std::int64_t>(random() % 2000001) - 1000000);
        break;
      case 1:
        // The low 32 bits of the random number reach the whole range of int, mostly values of nine
        // or ten digits.
        value = static_cast<int>(static_cast<std::uint32_t>(random()));
        break;
      case 2:
        value = random() % 2 ? INT_MIN : INT_MAX;
        break;
      default:
        value = static_cast<int>(random() % 20) - 10;
    }
    // Widths run from 0 to 13 while INT_MIN takes 11 characters, so both padded values and values
    // wider than their field come up.
    auto width = static_cast<std::size_t>(random() % 14);
    ASSERT_EQ(written([&](char* at) { return write_padded_integer(at, value, width); }),
              printed("%*d", static_cast<int>(width), value));
    std::string word(random() % 16, 'x');
    // Characters run from 0x21 to 0x7e: a NUL would end the word early for %*s but not for the
    // writer, and the two would differ for no good reason.
    for (char& c : word) c = static_cast<char>(0x21 + random() % 0x5e);
    ASSERT_EQ(written([&](char* at) { return write_padded_text(at, word, width); }),
              printed("%*s", static_cast<int>(width), word.c_str()));
  }
}

TEST(TextFormat, WholeNumbersAreRoundedAsPrintfRoundsThem) {
  std::mt19937_64 random(20261222);
  // ASSERT_EQ returns only from this lambda, so the loops below go on to the next value after a
  // mismatch.
  auto check = [](double value) {
    ASSERT_EQ(written([&](char* at) { return write_whole_number(at, value); }),
              printed("%.0f", value))
        << value;
  };
  // Ties go to the even neighbour: 0.5 gives 0, 1.5 and 2.5 both give 2, and 10^15 - 0.5 gains a
  // digit. 0.49999999999999994 is the largest double below a half; adding 0.5 and cutting off
  // would wrongly make it 1. Negative values that round to zero keep their sign, as "-0".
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
        // Quarter steps up to 250 either side of 10^15; doubles there are an eighth apart, so each
        // quarter is exact and real ties occur.
        value = 1e15 + static_cast<double>(static_cast<std::int64_t>(random() % 2001) - 1000) / 4;
        break;
      default: {  // any bits at all
        // Copying the bits, not converting the number, is what lets NaNs, infinities and subnormal
        // values turn up.
        std::uint64_t bits = random();
        std::memcpy(&value, &bits, sizeof value);
      }
    }
    check(random() % 4 == 0 ? -value : value);
  }
}

// A number's text as a record may hold it, near the forms that are copied as they stand: signs,
// leading zeros, digit runs short and long, decimals that are zeros or nearly, exponents, hex
// floats, inf and nan.
class stored_number_maker {
 public:
  explicit stored_number_maker(std::uint64_t seed) : random_(seed) {}

  // One text in eight comes from the fixed list; the others are built from an optional sign, an
  // optional leading zero, digits and perhaps decimals. Some results are no numbers at all, which
  // the caller must expect.
  std::string next() {
    if (one_in(8)) {
      return pick({"0",
                   "-0",
                   "+0",
                   "00",
                   "007",
                   "+5",
                   "-",
                   "",
                   "2147483647",
                   "2147483648",
                   "-2147483648",
                   "-2147483649",
                   "0.0",
                   "-0.0",
                   "-0.000000",
                   "00.000000",
                   "+5.000000",
                   "5.",
                   ".0",
                   "1e3",
                   "1E3.0",
                   "0x10.0",
                   "0x1p4",
                   "inf",
                   "-inf",
                   "nan",
                   "-nan",
                   "INFINITY",
                   "9171234567.000000",
                   "9171234567.0000001",
                   "9171234567.000001",
                   "999999999999999.000000",
                   "1000000000000000.000000",
                   "9007199254740993.000000",
                   "12.5",
                   "1.5",
                   "0.5"});
    }
    std::string text = one_in(6) ? "-" : one_in(20) ? "+" : "";
    if (one_in(10)) text += "0";  // a leading zero
    // Up to 11 digits straddles the limit of an int, which has ten; the longer runs, up to 20, go
    // past the 15 digits a whole part may have and still be copied.
    text += digits(1 + random_() % (one_in(5) ? 20 : 11));
    if (one_in(3)) return text;
    text += ".";
    if (one_in(4)) {
      text += digits(random_() % 8);
    } else {
      // Zero decimals are the form that may be copied, and none at all leaves a bare point, which
      // may not. The endings added next spoil the form at its last characters, where a check that
      // stops early would miss them.
      text += std::string(random_() % 9, '0');
      if (one_in(5)) text += pick({"1", "5", "e3", "e-1", "x"});
    }
    return text;
  }

 private:
  bool one_in(unsigned n) { return random_() % n == 0; }
  std::string pick(std::initializer_list<const char*> choices) {
    // The list must not be empty, since the remainder is taken by its size.
    return *(choices.begin() + random_() % choices.size());
  }
  std::string digits(std::uint64_t n) {
    std::string d;
    for (std::uint64_t i = 0; i < n; ++i) d += static_cast<char>('0' + random_() % 10);
    return d;
  }

  std::mt19937_64 random_;
};

TEST(TextFormat, TextsTakenAsWrittenAreWhatPrintfWritesForTheirValues) {
  // What is taken as it stands, and what is left to be converted.
  struct integer_case {
    const char* text;
    bool taken;
  } integers[] = {
      {"0", true},           {"101", true},          {"-7", true},           {"2147483647", true},
      {"-2147483648", true}, {"-0", false},          {"007", false},         {"+5", false},
      {"2147483648", false}, {"-2147483649", false}, {"12345678901", false}, {"", false},
      {"-", false},          {"1a", false}};
  for (const integer_case& c : integers) {
    EXPECT_EQ(integer_as_written(c.text), c.taken) << c.text;
  }
  struct whole_case {
    const char* text;
    const char* whole;  // "" when it is converted
  } wholes[] = {{"9171234567.000000", "9171234567"},
                {"0.000000", "0"},
                {"-0.000000", "-0"},
                {"-5.0", "-5"},
                {"999999999999999.000000", "999999999999999"},
                {"1000000000000000.000000", ""},
                {"9171234567.0000001", ""},
                {"9171234567.000001", ""},
                {"00.000000", ""},
                {"09171234567.000000", ""},
                {"+5.000000", ""},
                {"5.", ""},
                {"5", ""},
                {".0", ""},
                {"1e3", ""},
                {"0x10.0", ""},
                {"inf", ""},
                {"-nan", ""}};
  // An empty result means the text has to be converted, so "" serves as the expected value for
  // every refused form.
  for (const whole_case& c : wholes) EXPECT_EQ(whole_part_as_written(c.text), c.whole) << c.text;

  stored_number_maker maker(20261224);
  int integers_taken = 0;
  int wholes_taken = 0;
  for (int i = 0; i < 300000; ++i) {
    std::string text = maker.next();
    if (integer_as_written(text)) {
      // strtoll sets errno on overflow but does not clear it on success, so an old error would
      // otherwise look like a new one.
      errno = 0;
      long long value = std::strtoll(text.c_str(), nullptr, 10);
      ASSERT_TRUE(errno == 0 && value >= INT_MIN && value <= INT_MAX) << text;
      // Printing the value back catches more than a wrong number: "007" or "+5" would come back as
      // "7" or "5" and fail if they were taken.
      ASSERT_EQ(printed("%d", static_cast<int>(value)), text);
      ++integers_taken;
    }
    std::string_view whole = whole_part_as_written(text);
    // Only texts that are taken can be checked here; a refusal is not wrong, merely slower, so the
    // tables above hold the forms that must be taken.
    if (!whole.empty()) {
      ASSERT_EQ(printed("%.0f", std::strtod(text.c_str(), nullptr)), whole) << text;
      ++wholes_taken;
    }
  }
  // Without these counts a function that refused every text would pass the loop without one
  // comparison.
  EXPECT_GT(integers_taken, 20000);  // both sides of each form are really reached
  EXPECT_GT(wholes_taken, 20000);
}

}  // namespace
}  // namespace quendavor
