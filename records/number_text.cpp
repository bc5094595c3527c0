#include "records/number_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace quendavor {
namespace {

constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::uint64_t scale_of[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

// "00" to "99".
constexpr auto digit_pairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

constexpr auto powers_of_ten = [] {
  std::array<std::uint64_t, 20> powers{1};
  for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
  return powers;
}();

// How many decimal digits value has: from its bit length, log10(2) being near 1233 / 4096.
int digit_count(std::uint64_t value) {
  if (value < 10) return 1;
  int bits = 64 - __builtin_clzll(value);
  int guess = (bits * 1233) >> 12;
  return guess + (value >= powers_of_ten[static_cast<std::size_t>(guess)] ? 1 : 0);
}

// The two digits of value (below 100) at out.
void write_pair(char* out, std::uint32_t value) {
  std::memcpy(out, &digit_pairs[2 * value], 2);
}

// The eight digits of value (below 10^8), leading zeros and all.
void write_eight_digits(char* out, std::uint32_t value) {
  std::uint32_t high = value / 10000;
  std::uint32_t low = value % 10000;
  write_pair(out, high / 100);
  write_pair(out + 2, high % 100);
  write_pair(out + 4, low / 100);
  write_pair(out + 6, low % 100);
}

char* write_digits(char* out, std::uint64_t value) {
  if (value >= 100000000) {  // the last eight apart, in 32-bit arithmetic
    out = write_digits(out, value / 100000000);
    write_eight_digits(out, static_cast<std::uint32_t>(value % 100000000));
    return out + 8;
  }
  auto small = static_cast<std::uint32_t>(value);
  char* end = out + digit_count(small);
  char* at = end;
  while (small >= 100) {
    at -= 2;
    write_pair(at, small % 100);
    small /= 100;
  }
  if (small >= 10) {
    write_pair(at - 2, small);
  } else {
    at[-1] = static_cast<char>('0' + small);
  }
  return end;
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

char* write_unsigned(char* out, std::uint64_t value) {
  return write_digits(out, value);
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
  bool finite = split_binary(value, mantissa, shift, negative);
  if (!std::isfinite(value)) {
    const char* text = std::isnan(value) ? "nan" : "inf";
    if (negative) *out++ = '-';
    std::memcpy(out, text, 3);
    return out + 3;
  }
  if (!finite || decimals < 0 || decimals > 6) {
    auto result = std::to_chars(out, out + fixed_room, value, std::chars_format::fixed, decimals);
    return result.ptr;
  }
  if (negative) *out++ = '-';
  // A whole number, as a phone number is, needs no scaling: its digits and zeros.
  if (shift <= 52 && (mantissa & ((std::uint64_t{1} << shift) - 1)) == 0) {
    out = write_digits(out, mantissa >> shift);
    if (decimals > 0) {
      std::memcpy(out, ".000000", static_cast<std::size_t>(decimals) + 1);
      out += decimals + 1;
    }
    return out;
  }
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

}  // namespace quendavor
