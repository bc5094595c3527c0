// The digits of the numbers of a line the fast path took (records/plain_line.h), shared by the
// check of the line, the reading of its numbers and the check whether it is written back as
// it stands. Every text here is of the usual form: an optional '-', digits, and for a real a
// point with digits on both sides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/number_grammar.h"
#include "records/number_text.h"

namespace quendavor {

// The value of the eight digits in bytes (read from memory, the first digit lowest), all at
// once.
[[gnu::always_inline]] inline std::uint64_t eight_digits(std::uint64_t bytes) {
  bytes -= 0x3030303030303030;
  bytes = bytes * 10 + (bytes >> 8);  // pairs
  constexpr std::uint64_t low_pair = 0x000000ff000000ff;
  return (((bytes & low_pair) * 0x000f424000000064) +
          (((bytes >> 16) & low_pair) * 0x0000271000000001)) >>
         32;
}

// A real of the usual form as its digits and the number of its decimals.
struct plain_digits {
  decimal value;  // all the digits as one number, over 10 to the power of minus the decimals
  std::size_t whole_digits = 0;
  bool leading_zero = false;  // the whole part has a zero before other digits
  bool fits = true;           // at most 19 digits: value holds them all
};

plain_digits plain_digits_of(std::string_view text);

// The same decimal with trailing zeros dropped while its significand is too large to be exact.
inline decimal fitted(decimal d) {
  if (d.significand <= (std::uint64_t{1} << 53)) return d;
  if (d.exponent <= -6 && d.significand % 1000000 == 0) {  // a phone number's six zeros at once
    d.significand /= 1000000;
    d.exponent += 6;
  }
  while (d.significand > (std::uint64_t{1} << 53) && d.exponent < 0 && d.significand % 10 == 0) {
    d.significand /= 10;
    ++d.exponent;
  }
  return d;
}

// The value of the real text, whose digits are digits: exact from the digits where plain
// arithmetic is sure to give the nearest value, else as the C library converts text.
template <typename Real>
void plain_value_of(std::string_view text, const plain_digits& digits, Real& value) {
  bool exact = false;
  if (digits.fits) {
    decimal d = fitted(digits.value);
    if constexpr (sizeof(Real) == sizeof(float)) {
      exact = exact_float(d, value);
    } else {
      exact = exact_double(d, value);
    }
  }
  if (!exact) convert_real(text, value);
}

}  // namespace quendavor
