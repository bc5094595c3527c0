// The line format of record.dat, written byte for byte as the C format writes it.
#include "records/record_line.h"

#include "records/number_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

namespace quendavor {
namespace {

// write_fixed returns the end of what it wrote, so the length is the difference and the text needs
// no closing zero.
std::string fixed(double value, int decimals) {
  char text[fixed_room];
  return {text, static_cast<std::size_t>(write_fixed(text, value, decimals) - text)};
}

account_record maria() {
  account_record r;
  r.acc_no = 101;
  r.name = "Maria";
  r.dob = {3, 14, 1990};
  r.age = 31;
  r.address = "Cebu";
  r.citizenship_no = "4471209";
  r.phone = 9171234567;
  r.account_type = "saving";
  r.amount = 5000;
  r.deposit_date = {12, 25, 2021};
  return r;
}

TEST(RecordLine, WritesTheExampleLine) {
  std::string line;
  append_record_line(line, maria());
  EXPECT_EQ(
      line,
      "101 Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 saving 5000.000000 12/25/2021\n");
}

struct number_case {
  double phone;
  float amount;
  const char* expected;  // phone and amount as written
};

TEST(RecordLine, WritesNumbersAsTheCFormatDoes) {
  const number_case cases[] = {
      {9171234567.0, 5250.5f, "9171234567.000000 5250.500000"},  // 09171234567 loses its zero
      {0, 1234567.89f, "0.000000 1234567.875000"},               // single precision
      {-1, -200, "-1.000000 -200.000000"},
      {0.0000005, 0.1f, "0.000000 0.100000"},  // ties go to even; 0.1f is 0.100000001...
      {0.0000015, 1e-7f, "0.000002 0.000000"},
      {-0.0, -0.0f, "-0.000000 -0.000000"},
      {1e20, 3.4e38f,
       "100000000000000000000.000000 339999995214436424907732413799364296704.000000"},
  };
  for (const number_case& c : cases) {
    // write_fixed takes a double, and a float widens to one without change, so the text shows the
    // value the float really holds: 1234567.89f is 1234567.875.
    std::string text = fixed(c.phone, 6) + " " + fixed(c.amount, 6);
    EXPECT_EQ(text, c.expected);
  }
}

TEST(RecordLine, FixedNotationMatchesPrintfForAnyValue) {
  // The seed is fixed, so each run tries the same values.
  std::mt19937_64 random(20261222);
  for (int i = 0; i < 300000; ++i) {
    double value;
    if (i % 3 == 0) {
      // Any 64 bits make a double, so huge, tiny and negative values, infinities and NaNs can all
      // come up; the next case does the same with floats, as balances are.
      std::uint64_t bits = random();
      std::memcpy(&value, &bits, sizeof value);
    } else if (i % 3 == 1) {
      std::uint32_t bits = static_cast<std::uint32_t>(random());
      float single;
      std::memcpy(&single, &bits, sizeof single);
      value = single;
    } else {
      // Thousandths from 0 to 99999999.999: values of ordinary size, which random bits seldom
      // give.
      value = static_cast<double>(random() % 100000000000) / 1000.0;
    }
    for (int decimals : {0, 2, 6}) {
      // The longest text is a sign, 309 digits, a point and 6 decimals, with the closing zero 318
      // characters.
      char expected[400];
      std::snprintf(expected, sizeof expected, "%.*f", decimals, value);
      ASSERT_EQ(fixed(value, decimals), expected) << "decimals " << decimals;
    }
  }
}

TEST(RecordLine, KeepsLongWordsWhole) {
  account_record r = maria();
  r.name = std::string(100, 'n');
  r.account_type = "VeryLongAccountType";
  std::string line;
  append_record_line(line, r);
  // The name is compared at its full 100 characters: no field is cut or padded to a width.
  EXPECT_EQ(line, "101 " + r.name +
                      " 3/14/1990 31 Cebu 4471209 9171234567.000000 VeryLongAccountType "
                      "5000.000000 12/25/2021\n");
}

}  // namespace
}  // namespace quendavor
