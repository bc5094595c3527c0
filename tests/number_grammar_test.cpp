// The number grammar against the C library itself: for many generated texts, a stored file's
// numbers must be read exactly as glibc's sscanf reads "%d", "%lf" and "%f" (the same value to
// the bit, the same characters taken), but for the one mend: a number too large for its type
// is out of range, not wrapped or infinite.
#include "records/number_grammar.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/number_texts.h"

namespace quendavor::testing {
namespace {

struct ours {
  scan_result result;
  std::size_t taken;
};

// Scans text as a field of the file: white space skipped, then the number.
template <typename Value, typename Scan>
ours scan_field(const std::string& text, Value& value, Scan scan) {
  text_source in(text.data(), text.data() + text.size(), true);
  while (in.peek() >= 0 && is_space(in.peek())) in.take();
  in.mark();
  scan_result r = scan(in, value);
  return {r, static_cast<std::size_t>(in.position() - text.data())};
}

bool same_real(double a, double b) {
  if (std::isnan(a) || std::isnan(b))
    return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Whether glibc's reading of a real spelled infinity rather than overflowing to it.
bool spells_infinity(const std::string& text) {
  std::size_t at = text.find_first_not_of(" \t\n\v\f\r+-");
  return at != std::string::npos && (text[at] == 'i' || text[at] == 'I');
}

template <typename Real>
void expect_real_as_glibc(const std::string& text, const char* format) {
  Real expected = 0;
  int taken = -1;
  int matched = std::sscanf(text.c_str(), format, &expected, &taken);
  Real value = -1;
  ours got = scan_field(
      text, value, [](text_source& in, Real& v) { return scan_real(in, real_spelling::any, v); });
  if (matched != 1) {
    ASSERT_EQ(got.result, scan_result::not_a_number) << '"' << text << '"';
    return;
  }
  if (std::isinf(expected) && !spells_infinity(text)) {
    ASSERT_EQ(got.result, scan_result::out_of_range) << '"' << text << '"';
    return;
  }
  ASSERT_EQ(got.result, scan_result::number) << '"' << text << '"';
  ASSERT_EQ(got.taken, static_cast<std::size_t>(taken)) << '"' << text << '"';
  ASSERT_TRUE(same_real(value, expected))
      << '"' << text << "\": " << value << " against " << expected;
}

TEST(NumberGrammar, RealsAreReadAsGlibcReadsThem) {
  number_texts texts(20261222);
  for (int i = 0; i < 200000; ++i) {
    std::string text = texts.next();
    expect_real_as_glibc<double>(text, "%lf%n");
    expect_real_as_glibc<float>(text, "%f%n");
  }
}

TEST(NumberGrammar, IntegersAreReadAsGlibcReadsThem) {
  number_texts texts(1222);
  for (int i = 0; i < 200000; ++i) {
    std::string text = texts.next();
    int expected = 0;
    int taken = -1;
    int matched = std::sscanf(text.c_str(), "%d%n", &expected, &taken);
    int value = -1;
    ours got = scan_field(text, value, [](text_source& in, int& v) { return scan_integer(in, v); });
    if (matched != 1) {
      ASSERT_EQ(got.result, scan_result::not_a_number) << '"' << text << '"';
      continue;
    }
    // glibc reads a long and cuts it to an int; the whole value tells whether it fits.
    errno = 0;
    long long whole = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || whole < INT_MIN || whole > INT_MAX) {
      ASSERT_EQ(got.result, scan_result::out_of_range) << '"' << text << '"';
      continue;
    }
    ASSERT_EQ(got.result, scan_result::number) << '"' << text << '"';
    ASSERT_EQ(got.taken, static_cast<std::size_t>(taken)) << '"' << text << '"';
    ASSERT_EQ(value, expected) << '"' << text << '"';
  }
}

// Cases worth naming, each a spelling an earlier program or a careless hand may have left.
TEST(NumberGrammar, SpellingsOfAStoredReal) {
  struct real_case {
    const char* text;
    scan_result result;
    const char* written;  // the value, as "%f" writes it
  };
  const real_case cases[] = {
      {"inf", scan_result::number, "inf"},
      {"-Infinity", scan_result::number, "-inf"},
      {"-nan", scan_result::number, "-nan"},
      {"NaN(1)", scan_result::number, "nan"},
      {"0x1.8p1", scan_result::number, "3.000000"},
      {"0x", scan_result::not_a_number, ""},
      {"1E3", scan_result::number, "1000.000000"},
      {"1e", scan_result::number, "1.000000"},
      {"1e400", scan_result::out_of_range, ""},
      {"340282356779733661637539395458142568448", scan_result::out_of_range, ""},
      {"340282356779733661637539395458142568447.99", scan_result::number,
       "340282346638528859811704183484516925440.000000"},
      {"1e-50", scan_result::number, "0.000000"},
      {"infinit", scan_result::not_a_number, ""},
  };
  for (const real_case& c : cases) {
    std::string text = c.text;
    float value = 0;
    ours got = scan_field(text, value, [](text_source& in, float& v) {
      return scan_real(in, real_spelling::any, v);
    });
    EXPECT_EQ(got.result, c.result) << c.text;
    if (c.result != scan_result::number) continue;
    char written[400];
    std::snprintf(written, sizeof written, "%f", static_cast<double>(value));
    EXPECT_STREQ(written, c.written) << c.text;
  }
}

TEST(NumberGrammar, ATypedRealIsADecimalNumberOnly) {
  for (const char* text : {"inf", "nan", "-INFINITY"}) {
    std::string t = text;
    double value = 0;
    ours got = scan_field(t, value, [](text_source& in, double& v) {
      return scan_real(in, real_spelling::decimal, v);
    });
    EXPECT_EQ(got.result, scan_result::not_a_number) << text;
  }
  std::string hex = "0x10";
  double value = 5;
  ours got = scan_field(hex, value, [](text_source& in, double& v) {
    return scan_real(in, real_spelling::decimal, v);
  });
  EXPECT_EQ(got.result, scan_result::number);
  EXPECT_EQ(got.taken, 1u);  // the 0, and "x10" is left
  EXPECT_EQ(value, 0);
}

}  // namespace
}  // namespace quendavor::testing
