// The record parser against glibc's sscanf with the reading format itself, on generated lines:
// the same fields, the same values, the same end, but for the two mends (a number too large
// for its type, and a line end between a date's "/" and its number, make the record damaged).
#include "records/record_parser.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "records/damaged_reach.h"
#include "tests/line_against_glibc.h"
#include "tests/number_texts.h"

namespace quendavor::testing {
namespace {

class line_texts {
 public:
  explicit line_texts(std::uint64_t seed) : random_(seed), numbers_(seed + 1) {}

  std::string line() {
    std::string text = integer();
    for (std::size_t i = 1; i < field_count; ++i) {
      text += separator();
      switch (record_fields[i].kind) {
        case field_kind::integer:
          text += integer();
          break;
        case field_kind::word:
          text += word();
          break;
        case field_kind::date:
          text += date();
          break;
        default:
          text += real();
      }
    }
    if (one_in(5)) text += pick({" tail", "\n", "\r\n", "7", "/"});
    return text;
  }

 private:
  bool one_in(int n) { return random_() % static_cast<unsigned>(n) == 0; }
  std::string pick(std::initializer_list<const char*> choices) {
    return *(choices.begin() + random_() % choices.size());
  }
  std::string trimmed_number() {
    std::string n = numbers_.next();
    std::size_t first = n.find_first_not_of(" \t\n\v\f\r");
    return first == std::string::npos ? "5" : n.substr(first);
  }
  std::string separator() { return one_in(20) ? pick({"  ", "\t", "\n", " \r\n ", ""}) : " "; }
  std::string integer() {
    if (one_in(20)) return trimmed_number();
    std::string sign = one_in(8) ? "-" : "";
    return sign + std::to_string(random_() % (one_in(2) ? 100 : 2200000000));
  }
  std::string word() {
    if (one_in(15)) return pick({"12", "1/2", "\xb2\xb2", "-", "1.5", "nan", "x"});
    std::string w;
    for (int n = 1 + static_cast<int>(random_() % 10); n > 0; --n) {
      w += static_cast<char>('a' + random_() % 26);
    }
    return w;
  }
  std::string date() {
    if (one_in(10)) {
      return pick({"1/2", "1//2", "1/2/3/4", "1-2-3", "01/02/2003", "1/ 2/ 3", "1/\t2/3", "1/\n2/3",
                   "1/ \n 2/3", "12/25/\n2021", "1 /2/3", "1/2/99999999999", "+1/-2/+3"});
    }
    return integer() + "/" + integer() + "/" + integer();
  }
  std::string real() {
    if (one_in(8)) return trimmed_number();
    return std::to_string(random_() % 100000) + "." + std::to_string(random_() % 1000000);
  }

  std::mt19937_64 random_;
  number_texts numbers_;
};

TEST(RecordParser, ReadsEveryLineAsTheReadingFormatOfGlibcDoes) {
  line_texts texts(20261222);
  int complete = 0;
  int mends = 0;
  for (int n = 0; n < 100000; ++n) {
    std::string line = texts.line();
    glibc_reading g;
    read_as_glibc(line, g);
    parsed_record parsed;
    long newlines = 0;
    parse_result r =
        parse_record_generally(line.data(), line.data() + line.size(), true, parsed, newlines);
    if (!g.complete || mended(line, g)) {
      mends += g.complete;
      ASSERT_NE(r, parse_result::complete) << '"' << line << '"';
      continue;
    }
    ++complete;
    ASSERT_EQ(r, parse_result::complete) << '"' << line << '"';
    ASSERT_EQ(parsed.text.size(), static_cast<std::size_t>(g.ends[13])) << '"' << line << '"';
    account_record a;
    store_record(parsed, a);
    int got[8] = {a.acc_no, a.dob.month,          a.dob.day,          a.dob.year,
                  a.age,    a.deposit_date.month, a.deposit_date.day, a.deposit_date.year};
    for (int i = 0; i < 8; ++i) ASSERT_EQ(got[i], g.ints[i]) << '"' << line << '"';
    ASSERT_EQ(a.name, g.words[0]);
    ASSERT_EQ(a.address, g.words[1]);
    ASSERT_EQ(a.citizenship_no, g.words[2]);
    ASSERT_EQ(a.account_type, g.words[3]);
    ASSERT_TRUE(same_bits(a.phone, g.phone)) << '"' << line << '"';
    ASSERT_TRUE(same_bits(a.amount, g.amount)) << '"' << line << '"';
    // The fast path, where it takes the line, reads the same.
    parsed_record fast;
    ASSERT_EQ(parse_record(line.data(), line.data() + line.size(), true, fast, newlines),
              parse_result::complete);
    account_record b;
    store_record(fast, b);
    ASSERT_EQ(b.acc_no, a.acc_no);
    ASSERT_TRUE(same_bits(b.amount, a.amount) && same_bits(b.phone, a.phone)) << line;
  }
  EXPECT_GT(complete, 20000);  // the comparison is really made
  EXPECT_GT(mends, 100);
}

// Damaged text whose own bytes do not tell, up to the reach, that it is no record may still
// become one by what follows; past the reach, or once its bytes tell, nothing can change it.
TEST(DamagedReach, WhatDamagedTextCanReachAndWhatReadsAsARecord) {
  const std::string cut_short = "5 N 1/1/1 1 A C 1 T";
  auto padded = [&cut_short](std::size_t size) {
    return cut_short + std::string(size - cut_short.size() - 1, ' ') + "\n";
  };
  EXPECT_FALSE(tells_it_is_damaged("5 N 1/1/1\n"));
  EXPECT_FALSE(tells_it_is_damaged(cut_short));
  EXPECT_FALSE(tells_it_is_damaged(padded(damaged_reach)));
  EXPECT_TRUE(tells_it_is_damaged(padded(damaged_reach + 1)));
  EXPECT_TRUE(tells_it_is_damaged("x\n"));
  EXPECT_TRUE(tells_it_is_damaged("5 N 1/1/1 1 A C 1 T 1 12/25/\n"));
  const std::string whole = cut_short + " 1 1/1/1";
  EXPECT_TRUE(reads_as_record(whole + "\n", false));
  EXPECT_TRUE(reads_as_record(whole, true));
  EXPECT_FALSE(reads_as_record(whole, false));  // more digits could follow
  EXPECT_FALSE(reads_as_record(cut_short, true));
  EXPECT_FALSE(reads_as_record(cut_short + "\nx 1/1/1\n", false));
}

}  // namespace
}  // namespace quendavor::testing
