// Numbers as record.dat spells them, fast and exact: the text the C library's formatted output
// writes ("%d", "%.*f"), and the exact conversions the fast line reader uses for the usual
// decimal spellings.
#pragma once

#include <cstddef>
#include <cstdint>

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
