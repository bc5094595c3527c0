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

#include "tests/grammar_against_glibc.h"
#include "tests/number_texts.h"

namespace quendavor::testing {
namespace {

TEST(NumberGrammar, RealsAreReadAsGlibcReadsThem) {
  number_texts texts(20261222);
  for (int i = 0; i < 200000; ++i) {
    std::string text = texts.next();
    ASSERT_EQ(real_differs<double>(text, "%lf%n"), "");
    ASSERT_EQ(real_differs<float>(text, "%f%n"), "");
  }
}

TEST(NumberGrammar, IntegersAreReadAsGlibcReadsThem) {
  number_texts texts(1222);
  for (int i = 0; i < 200000; ++i) ASSERT_EQ(integer_differs(texts.next()), "");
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
    our_reading got = scan_field(text, value, [](text_source& in, float& v) {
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
    our_reading got = scan_field(t, value, [](text_source& in, double& v) {
      return scan_real(in, real_spelling::decimal, v);
    });
    EXPECT_EQ(got.result, scan_result::not_a_number) << text;
  }
  std::string hex = "0x10";
  double value = 5;
  our_reading got = scan_field(hex, value, [](text_source& in, double& v) {
    return scan_real(in, real_spelling::decimal, v);
  });
  EXPECT_EQ(got.result, scan_result::number);
  EXPECT_EQ(got.taken, 1u);  // the 0, and "x10" is left
  EXPECT_EQ(value, 0);
}

}  // namespace
}  // namespace quendavor::testing
