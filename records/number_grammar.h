// Integers and reals as the C library's formatted input reads them ("%d", "%lf", "%f" of
// glibc), for both places numbers come from: a stored record file and a typed answer. One
// grammar, two spellings of reals: a file may hold anything glibc reads (inf, infinity, nan
// and hex floats, as earlier programs wrote them after an overflow); a typed answer is a
// decimal number only. A number whose value does not fit its type (an int outside 32 bits, a
// real that rounds to infinity) is out of range instead of wrapped or infinite.
//
// The scanners read from any Source with two members: peek(), the next byte (0 to 255), or
// source_end when there are no more, or source_more when more may come but has not been read
// yet (the scan then stops with need_more, to be tried again with more bytes); and take(),
// which consumes the byte peek() gave and keeps it as part of the number's text, text().
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace quendavor {

// The white space of the C locale, whatever the locale the program runs in.
constexpr bool is_space(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
constexpr bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

inline constexpr int source_end = -1;
inline constexpr int source_more = -2;

enum class scan_result { number, not_a_number, out_of_range, need_more };

enum class real_spelling {
  decimal,  // sign, digits, point, exponent: a typed answer
  any,      // also inf, infinity, nan and hex floats, any letter case: a stored file
};

// Converts the text of a real, as scan_real took it, to the nearest Real (strtod or strtof of
// glibc, which formatted input uses). False when it is no number at all.
bool convert_real(std::string_view text, double& value);
bool convert_real(std::string_view text, float& value);

namespace grammar {

constexpr int lower(int c) {
  return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}
constexpr bool is_hex_digit(int c) {
  return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f');
}

// Takes the letters of word (lower case), in any letter case. need_more or not_a_number when
// they are not all there; number when they are.
template <typename Source>
scan_result take_letters(Source& in, std::string_view word) {
  for (char letter : word) {
    int c = in.peek();
    if (c == source_more) return scan_result::need_more;
    if (lower(c) != letter) return scan_result::not_a_number;
    in.take();
  }
  return scan_result::number;
}

}  // namespace grammar

// "%d": an optional sign and decimal digits, as many as there are. White space before it is
// the caller's to skip.
template <typename Source>
scan_result scan_integer(Source& in, int& value) {
  int c = in.peek();
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    in.take();
    c = in.peek();
  }
  if (c == source_more) return scan_result::need_more;
  if (!is_digit(c)) return scan_result::not_a_number;
  std::uint64_t magnitude = 0;
  constexpr std::uint64_t beyond = std::uint64_t{1} << 32;  // past every int, either sign
  for (; is_digit(c); c = in.peek()) {
    magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    if (magnitude > beyond) magnitude = beyond;
    in.take();
  }
  if (c == source_more) return scan_result::need_more;
  std::uint64_t most = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
  if (magnitude > most) return scan_result::out_of_range;
  value = negative ? static_cast<int>(-static_cast<std::int64_t>(magnitude))
                   : static_cast<int>(magnitude);
  return scan_result::number;
}

// "%lf" or "%f": takes what glibc's formatted input takes for a real (an exponent letter or
// its sign is taken even when no digit follows, as "1e" and "1e+" are) and converts it.
template <typename Real, typename Source>
scan_result scan_real(Source& in, real_spelling spelling, Real& value) {
  using grammar::lower;
  int c = in.peek();
  if (c == '+' || c == '-') {
    in.take();
    c = in.peek();
  }
  if (c == source_more) return scan_result::need_more;
  if (spelling == real_spelling::any && (lower(c) == 'n' || lower(c) == 'i')) {
    bool nan = lower(c) == 'n';
    scan_result letters = grammar::take_letters(in, nan ? "nan" : "inf");
    if (letters != scan_result::number) return letters;
    if (!nan) {
      int next = in.peek();
      if (next == source_more) return scan_result::need_more;
      if (lower(next) == 'i') {
        letters = grammar::take_letters(in, "inity");
        if (letters != scan_result::number) return letters;
      }
    }
    return convert_real(in.text(), value) ? scan_result::number : scan_result::not_a_number;
  }
  bool hex = false;
  bool got_digit = false;
  bool got_dot = false;
  bool got_e = false;
  std::size_t chars = 0;  // taken, the sign aside
  int exponent_letter = 'e';
  int last = 0;
  auto take = [&](int taken) {
    in.take();
    last = taken;
    ++chars;
    c = in.peek();
  };
  if (c == '0') {
    take(c);
    if (c == source_more) return scan_result::need_more;
    if (spelling == real_spelling::any && lower(c) == 'x') {
      hex = true;
      exponent_letter = 'p';
      take(c);
    } else {
      got_digit = true;
    }
  }
  for (;;) {
    if (c == source_more) return scan_result::need_more;
    if (is_digit(c) || (hex && !got_e && grammar::is_hex_digit(c))) {
      got_digit = true;
    } else if (got_e && last == exponent_letter && (c == '+' || c == '-')) {
    } else if (got_digit && !got_e && lower(c) == exponent_letter) {
      got_e = got_dot = true;
      c = exponent_letter;
    } else if (!got_dot && c == '.') {
      got_dot = true;
    } else {
      break;
    }
    take(c);
  }
  if (chars == 0 || (hex && chars == 2)) return scan_result::not_a_number;
  Real read;
  if (!convert_real(in.text(), read)) return scan_result::not_a_number;
  if (std::isinf(read)) return scan_result::out_of_range;  // only "inf" spells infinity
  value = read;
  return scan_result::number;
}

// A source over bytes in memory: at_end says whether bytes may follow end.
class text_source {
 public:
  text_source(const char* begin, const char* end, bool at_end)
      : start_(begin), p_(begin), end_(end), at_end_(at_end) {}
  int peek() const {
    if (p_ < end_) return static_cast<unsigned char>(*p_);
    return at_end_ ? source_end : source_more;
  }
  void take() { ++p_; }
  // The text taken since the last mark (or the start).
  std::string_view text() const { return {start_, static_cast<std::size_t>(p_ - start_)}; }
  void mark() { start_ = p_; }
  const char* position() const { return p_; }
  const char* end() const { return end_; }
  bool at_end() const { return at_end_; }

 private:
  const char* start_;
  const char* p_;
  const char* end_;
  bool at_end_;
};

}  // namespace quendavor
