// Numbers as record.dat spells them, fast and exact: the text the C library's formatted output
// writes ("%d", "%.*f"), and the exact conversions the fast line reader uses for the usual
// decimal spellings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quendavor {

// Room enough for any int, and for any double with up to six decimals.
inline constexpr std::size_t integer_room = 12;
inline constexpr std::size_t fixed_room = 330;

// Writes value as "%d" does; returns the end.
char* write_integer(char* out, int value);
// Writes value's decimal digits (at most 20); returns the end.
char* write_unsigned(char* out, std::uint64_t value);

// Writes value as "%.*f" does with 0 to 6 decimals: exact, ties to even; "inf", "-inf", "nan"
// and "-nan" as glibc writes them. Returns the end.
char* write_fixed(char* out, double value, int decimals);

// Texts of numbers as a record holds them that are already what formatted output writes for
// the values they read as, so a screen may copy them instead of converting them and back.

// "%d" of the int text reads as is text itself when text is an optional '-' and 1 to 10 digits
// within the range of int, with no leading zero, and not "-0".
inline bool integer_as_written(std::string_view text) {
  std::size_t first = !text.empty() && text[0] == '-';
  std::size_t digits = text.size() - first;
  if (digits - 1 >= 10 || (text[first] == '0' && text.size() > 1)) return false;
  for (std::size_t i = first; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return digits < 10 || text.substr(first) <= (first == 1 ? "2147483648" : "2147483647");
}

// "%.0f" of the real text reads as (as a double) is its sign and whole part when text is an
// optional '-', a whole part of 1 to 15 digits with no leading zero but for "0", a point, and
// one zero or more: up to 15 digits, a whole number is exact in a double, and "%.0f" writes
// its digits. The sign and whole part then; empty for any other text.
inline std::string_view whole_part_as_written(std::string_view text) {
  std::size_t first = !text.empty() && text[0] == '-';
  std::size_t point = first;
  while (point < text.size() && text[point] >= '0' && text[point] <= '9') ++point;
  std::size_t whole = point - first;
  if (whole - 1 >= 15 || point + 1 >= text.size() || text[point] != '.' ||
      (text[first] == '0' && whole > 1)) {
    return {};
  }
  std::string_view decimals = text.substr(point + 1);
  if (decimals.size() == 6) {  // as the line format writes them: the six at once
    if (decimals != "000000") return {};
  } else {
    for (char c : decimals) {
      if (c != '0') return {};
    }
  }
  return text.substr(0, point);
}

// The same for the texts of numbers of the usual form (records/plain_line.h), whose digits and
// range were checked: an int's is as written unless it has a leading zero or is "-0"; a
// real's six zero decimals, as the line format writes a phone, are found at once.
inline bool plain_integer_as_written(std::string_view text) {
  std::size_t first = text[0] == '-';
  return text[first] != '0' || text.size() == 1;
}
inline std::string_view plain_whole_part_as_written(std::string_view text) {
  std::size_t first = text[0] == '-';
  if (text.size() >= first + 8 && text.size() - first - 7 <= 15 &&
      text.substr(text.size() - 7) == ".000000") {
    return text[first] != '0' || text.size() == first + 8 ? text.substr(0, text.size() - 7)
                                                          : std::string_view{};
  }
  return whole_part_as_written(text);
}

// Whether "%.6f" writes value as the digits of scaled (its whole part and six decimals, with
// no leading zeros), with a minus sign when negative is true. May say false for a value of
// 2^53 or more even where it would.
bool fixed6_digits_are(double value, bool negative, std::uint64_t scaled);

// A decimal number as significand x 10^exponent, with its sign.
struct decimal {
  std::uint64_t significand = 0;
  int exponent = 0;
  bool negative = false;
};

// The nearest double or float to d, when plain arithmetic on exact doubles is sure to give it
// (a significand up to 2^53 and a power of ten up to 10^22). False when it is not sure.
bool exact_double(const decimal& d, double& value);
bool exact_float(const decimal& d, float& value);

}  // namespace quendavor
