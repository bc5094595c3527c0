// A line of record.dat held to glibc's own formatted input: what sscanf reads of it with the
// reading format, and whether one of the two mends applies (a number too large for its type,
// or a line end after a date's "/", make the record damaged). Shared by the tests of the
// parsers.
#pragma once

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quendavor::testing {

inline constexpr const char* reading_format =
    "%d%n %1023s%n %d%n/%d%n/%d%n %d%n %1023s%n %1023s%n %lf%n %1023s%n %f%n %d%n/%d%n/%d%n";

// What glibc reads of a line: the values, and where each of its fourteen conversions ends.
struct glibc_reading {
  bool complete = false;
  int ints[8] = {};
  char words[4][1024] = {};
  double phone = 0;
  float amount = 0;
  int ends[14] = {};
};

inline void read_as_glibc(const std::string& line, glibc_reading& g) {
  int* i = g.ints;
  int* e = g.ends;
  int matched = std::sscanf(line.c_str(), reading_format, &i[0], &e[0], g.words[0], &e[1], &i[1],
                            &e[2], &i[2], &e[3], &i[3], &e[4], &i[4], &e[5], g.words[1], &e[6],
                            g.words[2], &e[7], &g.phone, &e[8], g.words[3], &e[9], &g.amount,
                            &e[10], &i[5], &e[11], &i[6], &e[12], &i[7], &e[13]);
  g.complete = matched == 14;
}

inline bool is_blank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Whether one of the mends applies to what glibc read: a conversion that does not fit its
// type, or a line end after a date's "/".
inline bool mended(const std::string& line, const glibc_reading& g) {
  static constexpr bool after_slash[14] = {false, false, false, true,  true,  false, false,
                                           false, false, false, false, false, true,  true};
  static constexpr char kinds[] =
      "dsdddd"
      "ssfsFddd";
  for (int k = 0; k < 14; ++k) {
    std::size_t from = k == 0 ? 0 : static_cast<std::size_t>(g.ends[k - 1]) + after_slash[k];
    while (is_blank(line[from])) {
      if (line[from] == '\n' && after_slash[k]) return true;
      ++from;
    }
    std::string text = line.substr(from, static_cast<std::size_t>(g.ends[k]) - from);
    if (kinds[k] == 'd') {
      errno = 0;
      long long whole = std::strtoll(text.c_str(), nullptr, 10);
      if (errno == ERANGE || whole < INT_MIN || whole > INT_MAX) return true;
    } else if (kinds[k] == 'f' || kinds[k] == 'F') {
      std::size_t at = text.find_first_not_of("+-");
      bool spelled = at != std::string::npos && (text[at] == 'i' || text[at] == 'I');
      bool infinite = kinds[k] == 'f' ? std::isinf(g.phone) : std::isinf(g.amount);
      if (infinite && !spelled) return true;
    }
  }
  return false;
}

inline bool same_bits(double a, double b) {
  if (std::isnan(a) || std::isnan(b))
    return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace quendavor::testing
