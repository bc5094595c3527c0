// The fast path for the usual line form must read every line it takes exactly as the general
// parser does, and call a line canonical exactly when the line format writes it back so.
#include "records/plain_line.h"
#include "records/record_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "records/record_line.h"

namespace quendavor {
namespace {

class line_maker {
 public:
  explicit line_maker(std::uint64_t seed) : random_(seed) {}

  std::string line() {
    std::string text;
    auto add = [&](const std::string& field, bool last = false) {
      text += field;
      if (!last) text += separator();
    };
    add(integer());
    add(word());
    add(date());
    add(integer());
    add(word());
    add(word());
    add(real());
    add(word());
    add(real());
    add(date(), true);
    if (one_in(20)) text += " extra";
    text += one_in(20) ? "\r\n" : "\n";
    if (one_in(10)) text.insert(0, one_in(2) ? " " : "\n");
    return text;
  }

 private:
  bool one_in(int n) { return random_() % n == 0; }
  std::string pick(std::initializer_list<const char*> choices) {
    return *(choices.begin() + random_() % choices.size());
  }
  std::string separator() { return one_in(30) ? pick({"  ", "\t", "\n", "\r", ""}) : " "; }
  std::string digits(int n) {
    std::string d;
    for (int i = 0; i < n; ++i) d += static_cast<char>('0' + random_() % 10);
    return d;
  }
  std::string integer() {
    if (one_in(15)) {
      return pick({"2147483647", "2147483648", "-2147483648", "-2147483649", "0", "-0", "007", "+5",
                   "99999999999", "1a", "-", ""});
    }
    return (one_in(8) ? "-" : "") + std::to_string(random_() % (one_in(3) ? 100 : 100000000));
  }
  std::string word() {
    if (one_in(20)) return pick({"", "\xb2\xb2", "a/b", "-", "1.5", std::string(130, 'x').c_str()});
    std::string w;
    for (int n = 1 + static_cast<int>(random_() % 12); n > 0; --n) {
      w += static_cast<char>(one_in(10) ? 0x21 + random_() % 0x5e : 'a' + random_() % 26);
    }
    return w;
  }
  std::string date() {
    if (one_in(15)) return pick({"1/2", "1//2", "1/2/3/4", "/1/2", "1-2-3", "01/02/2003", "a/b/c"});
    return integer() + "/" + integer() + "/" + integer();
  }
  std::string real() {
    if (one_in(10)) {
      return pick({"5.", ".5", "5", "1e3", "-0.000000", "0.000000", "00.500000", "1.2.3",
                   "12345678901234567890.5", "1234567890123456789.0", "9007199254740993.000000",
                   "16777217.000000", "0.100000", "-", "inf", "1e-400", "3.4e39"});
    }
    std::string whole = one_in(5) ? "0" : digits(1 + static_cast<int>(random_() % 10));
    if (whole.size() > 1 && whole[0] == '0') whole[0] = '1';
    return (one_in(8) ? "-" : "") + whole + "." + digits(one_in(4) ? 1 + random_() % 8 : 6);
  }

  std::mt19937_64 random_;
};

TEST(PlainLine, ReadsEveryLineItTakesAsTheGeneralParserDoes) {
  line_maker maker(20261222);
  int taken = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string text = maker.line();
    // The fast path reads up to 128 bytes ahead in one go, or less near the end of the data.
    std::string padded = text + (i % 2 ? std::string(130, 'z') : "");
    parsed_record fast;
    const char* newline = parse_plain_line(padded.data(), padded.data() + padded.size(), fast);
    parsed_record general;
    long newlines = 0;
    parse_result r = parse_record_generally(padded.data(), padded.data() + padded.size(), true,
                                            general, newlines);
    if (newline == nullptr) continue;
    ++taken;
    ASSERT_EQ(r, parse_result::complete) << text;
    ASSERT_EQ(std::string_view(padded.data(), static_cast<std::size_t>(newline - padded.data())),
              general.text)
        << text;
    read_numbers(fast);
    account_record a;
    account_record b;
    store_record(fast, a);
    store_record(general, b);
    std::string line_a;
    std::string line_b;
    append_record_line(line_a, a);
    append_record_line(line_b, b);
    ASSERT_EQ(line_a, line_b) << text;
    ASSERT_EQ(a.amount, b.amount) << text;
    ASSERT_EQ(a.phone, b.phone) << text;
    ASSERT_EQ(plain_line_is_canonical(fast), line_b == std::string(general.text) + "\n") << text;
  }
  EXPECT_GT(taken, 50000);  // the fast path is really tried
}

}  // namespace
}  // namespace quendavor
