#include "records/number_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quendavor {
namespace {

constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::uint64_t scale_of[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

// "00" to "99".
constexpr auto digit_pairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

char* write_digits(char* out, std::uint64_t value) {
  char digits[20];
  char* start = digits + sizeof digits;
  while (value >= 100) {
    start -= 2;
    std::memcpy(start, &digit_pairs[2 * (value % 100)], 2);
    value /= 100;
  }
  if (value >= 10) {
    start -= 2;
    std::memcpy(start, &digit_pairs[2 * value], 2);
  } else {
    *--start = static_cast<char>('0' + value);
  }
  std::size_t n = static_cast<std::size_t>(digits + sizeof digits - start);
  std::memcpy(out, start, n);
  return out + n;
}

template <typename Real>
bool slow_convert(std::string_view text, Real& value) {
  const char* from = text.data();
  const char* end = from + text.size();
  if (from < end && *from == '+') ++from;
  auto [stop, error] = std::from_chars(from, end, value);
  if (error == std::errc::result_out_of_range) {
    // Too small to represent is read as formatted input reads it; too large does not fit.
    std::string copy(from, end);
    value = sizeof(Real) == sizeof(float) ? std::strtof(copy.c_str(), nullptr)
                                          : std::strtod(copy.c_str(), nullptr);
  } else if (error != std::errc() || stop != end) {
    return false;
  }
  return std::isfinite(value);
}

// Builds a decimal from its digits one at a time, as they are met in the text.
class decimal_digits {
 public:
  void set_negative(bool negative) { value_.negative = negative; }
  // A digit of the whole part.
  void add(char digit);
  // A digit after the point.
  void add_after_point(char digit) {
    add(digit);
    --value_.exponent;
  }
  // False once more than 19 significant digits were met.
  bool exact() const { return exact_; }
  decimal result() const;

 private:
  decimal value_;
  int digits_ = 0;  // significant digits so far, zeros not yet multiplied in included
  int zeros_ = 0;   // trailing zeros not yet multiplied in
  bool exact_ = true;
};

void decimal_digits::add(char digit) {
  if (digit == '0') {
    ++zeros_;
    return;
  }
  if (value_.significand == 0) {
    zeros_ = 0;  // leading zeros are no digits
  } else {
    digits_ += zeros_;
  }
  digits_ += 1;
  if (digits_ > 19) {
    exact_ = false;
    return;
  }
  for (; zeros_ > 0; --zeros_) value_.significand *= 10;
  value_.significand = value_.significand * 10 + static_cast<std::uint64_t>(digit - '0');
}

decimal decimal_digits::result() const {
  decimal d = value_;
  d.exponent += zeros_;  // zeros never multiplied in still count tens
  return d;
}

// Splits text of the form [+-]digits[.digits] into a decimal; false for an exponent letter or
// more than 19 significant digits.
bool split_decimal(std::string_view text, decimal& d) {
  const char* p = text.data();
  const char* end = p + text.size();
  decimal_digits digits;
  if (p < end && (*p == '+' || *p == '-')) digits.set_negative(*p++ == '-');
  for (; p < end && *p >= '0' && *p <= '9'; ++p) digits.add(*p);
  if (p < end && *p == '.') {
    for (++p; p < end && *p >= '0' && *p <= '9'; ++p) digits.add_after_point(*p);
  }
  if (p != end || !digits.exact()) return false;
  d = digits.result();
  return true;
}

}  // namespace

bool exact_double(const decimal& d, double& value) {
  if (d.significand > (std::uint64_t{1} << 53) || d.exponent < -22 || d.exponent > 22) {
    return false;
  }
  double w = static_cast<double>(d.significand);
  value =
      d.exponent < 0 ? w / exact_powers_of_ten[-d.exponent] : w * exact_powers_of_ten[d.exponent];
  if (d.negative) value = -value;
  return true;
}

bool exact_float(const decimal& d, float& value) {
  double nearest;
  if (!exact_double(d, nearest)) return false;
  // Rounding the nearest double to float gives the nearest float, unless that double lies
  // exactly halfway between two floats (it then has at most 25 significant bits).
  float single = static_cast<float>(nearest);
  std::uint64_t bits;
  std::memcpy(&bits, &nearest, sizeof bits);
  bool halfway = static_cast<double>(single) != nearest && (bits & ((1u << 28) - 1)) == 0;
  if (halfway || !std::isfinite(single)) return false;
  value = single;
  return true;
}

char* write_integer(char* out, int value) {
  if (value < 0) {
    *out++ = '-';
    return write_digits(out, 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
  }
  return write_digits(out, static_cast<std::uint64_t>(value));
}

namespace {

// value as mantissa * 2^-shift; false for infinities, NaN and values of 2^53 or more.
bool split_binary(double value, std::uint64_t& mantissa, int& shift, bool& negative) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  int biased = static_cast<int>((bits >> 52) & 0x7ff);
  mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  negative = (bits >> 63) != 0;
  if (biased == 0) {
    shift = 1074;
  } else {
    mantissa |= std::uint64_t{1} << 52;
    shift = 1075 - biased;
  }
  return biased != 0x7ff && shift >= 0;
}

using u128 = unsigned __int128;

// mantissa * 2^-shift * 10^decimals rounded to a whole number, ties to even.
u128 scaled_whole(std::uint64_t mantissa, int shift, int decimals) {
  u128 scaled = static_cast<u128>(mantissa) * scale_of[decimals];
  if (shift == 0) return scaled;
  if (shift >= 128) return 0;  // below half of the last decimal
  u128 whole = scaled >> shift;
  u128 rest = scaled - (whole << shift);
  u128 half = static_cast<u128>(1) << (shift - 1);
  if (rest > half || (rest == half && (whole & 1) != 0)) ++whole;
  return whole;
}

}  // namespace

char* write_fixed(char* out, double value, int decimals) {
  std::uint64_t mantissa;
  int shift;
  bool negative;
  if (!split_binary(value, mantissa, shift, negative) || decimals < 0 || decimals > 6) {
    auto result = std::to_chars(out, out + fixed_room, value, std::chars_format::fixed, decimals);
    return result.ptr;
  }
  if (negative) *out++ = '-';
  u128 whole = scaled_whole(mantissa, shift, decimals);
  out = write_digits(out, static_cast<std::uint64_t>(whole / scale_of[decimals]));
  if (decimals > 0) {
    *out++ = '.';
    std::uint64_t fraction = static_cast<std::uint64_t>(whole % scale_of[decimals]);
    for (int i = decimals - 1; i >= 0; --i) {
      out[i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    out += decimals;
  }
  return out;
}

bool fixed6_digits_are(double value, bool negative, std::uint64_t scaled) {
  std::uint64_t mantissa;
  int shift;
  bool value_negative;
  if (!split_binary(value, mantissa, shift, value_negative)) return false;  // not told: "no"
  return value_negative == negative && scaled_whole(mantissa, shift, 6) == scaled;
}

bool read_decimal(std::string_view text, double& value) {
  decimal d;
  if (split_decimal(text, d) && exact_double(d, value)) return true;
  return slow_convert(text, value);
}

bool read_decimal(std::string_view text, float& value) {
  decimal d;
  if (split_decimal(text, d) && exact_float(d, value)) return true;
  return slow_convert(text, value);
}

}  // namespace quendavor
