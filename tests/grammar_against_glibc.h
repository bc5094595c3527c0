// The number grammar held to glibc's own formatted input: each function reads text as a field
// of a stored file and as sscanf reads it, and returns what differs ("" when nothing does),
// the one mend aside (a number too large for its type is out of range). Shared by the tests
// and the fuzzers.
#pragma once

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "records/number_grammar.h"

namespace quendavor::testing {

struct our_reading {
  scan_result result;
  std::size_t taken;
};

// Scans text as a field of the file: white space skipped, then the number.
template <typename Value, typename Scan>
our_reading scan_field(const std::string& text, Value& value, Scan scan) {
  text_source in(text.data(), text.data() + text.size(), true);
  while (in.peek() >= 0 && is_space(in.peek())) in.take();
  in.mark();
  scan_result r = scan(in, value);
  return {r, static_cast<std::size_t>(in.position() - text.data())};
}

inline bool same_real(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) {
    return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  }
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Whether glibc's reading of a real spelled infinity rather than overflowing to it.
inline bool spells_infinity(const std::string& text) {
  std::size_t at = text.find_first_not_of(" \t\n\v\f\r+-");
  return at != std::string::npos && (text[at] == 'i' || text[at] == 'I');
}

// text must hold no NUL byte (sscanf would stop there).
template <typename Real>
std::string real_differs(const std::string& text, const char* format) {
  Real expected = 0;
  int taken = -1;
  int matched = std::sscanf(text.c_str(), format, &expected, &taken);
  Real value = -1;
  our_reading got = scan_field(
      text, value, [](text_source& in, Real& v) { return scan_real(in, real_spelling::any, v); });
  std::string where = std::string(format) + " of \"" + text + "\": ";
  if (matched != 1) {
    return got.result == scan_result::not_a_number ? "" : where + "glibc reads no number";
  }
  if (std::isinf(expected) && !spells_infinity(text)) {
    return got.result == scan_result::out_of_range ? "" : where + "not out of range";
  }
  if (got.result != scan_result::number) return where + "not read as a number";
  if (got.taken != static_cast<std::size_t>(taken)) return where + "a different length taken";
  if (!same_real(value, expected)) return where + "a different value";
  return "";
}

inline std::string integer_differs(const std::string& text) {
  int expected = 0;
  int taken = -1;
  int matched = std::sscanf(text.c_str(), "%d%n", &expected, &taken);
  int value = -1;
  our_reading got =
      scan_field(text, value, [](text_source& in, int& v) { return scan_integer(in, v); });
  std::string where = "%d of \"" + text + "\": ";
  if (matched != 1) {
    return got.result == scan_result::not_a_number ? "" : where + "glibc reads no number";
  }
  // glibc reads a long and cuts it to an int; the whole value tells whether it fits.
  errno = 0;
  long long whole = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || whole < INT_MIN || whole > INT_MAX) {
    return got.result == scan_result::out_of_range ? "" : where + "not out of range";
  }
  if (got.result != scan_result::number) return where + "not read as a number";
  if (got.taken != static_cast<std::size_t>(taken)) return where + "a different length taken";
  if (value != expected) return where + "a different value";
  return "";
}

}  // namespace quendavor::testing
