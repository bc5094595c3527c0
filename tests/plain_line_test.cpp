// The fast path for the usual line form must read every line it takes exactly as the general
// parser does, and call a line canonical exactly when the line format writes it back so, on
// each instruction set; at its edges both are held to glibc.
#include "records/plain_line.h"
#include "records/plain_canonical.h"
#include "records/record_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "records/byte_classes.h"
#include "records/instruction_set.h"
#include "records/record_line.h"
#include "tests/line_against_glibc.h"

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

// Numbers at the fast path's own edges, made by rule: ints of 10 and 11 digits around 2^31
// (10000000000 to 21474836479 are past an int, though their first ten digits are not), reals
// of 17 to 21 digits around 2^64 (past what 64 bits of digits hold), and balances exactly
// halfway between two floats, or a last decimal either side of it.
class edge_numbers {
 public:
  explicit edge_numbers(std::uint64_t seed) : random_(seed) {}

  std::string integer() {
    std::int64_t value = 0;
    switch (random_() % 5) {
      case 0:  // around 2^31, either sign
        value = (std::int64_t{1} << 31) + below(2001) - 1000;
        break;
      case 1:  // the eleven digits whose first ten are an int
        value = 10000000000 + below(11474836480);
        break;
      case 2:  // where those end
        value = 21474836470 + below(20);
        break;
      case 3:  // any ten digits
        value = 1000000000 + below(9000000000);
        break;
      default:  // any eleven
        value = 10000000000 + below(90000000000);
        break;
    }
    std::string text = std::to_string(value);
    if (one_in(8)) text.insert(0, "0");  // eleven digits, or twelve, of an int's value
    return (one_in(2) ? "-" : "") + text;
  }

  std::string real() {
    // The digits of 2^64 and its neighbours, or any, cut or lengthened to 17 to 21 digits.
    std::string digits =
        one_in(3) ? random_digits(21)
                  : std::to_string(std::numeric_limits<std::uint64_t>::max() - below(1000000)) +
                        random_digits(2);
    if (one_in(4)) digits = "18446744073709551616" + random_digits(1);
    digits.resize(17 + below(5));
    std::size_t point = 1 + below(digits.size() - 1);
    if (one_in(3)) point = digits.size() - 6 + below(6);  // six decimals or fewer, as written
    digits.insert(point, ".");
    return (one_in(6) ? "-" : "") + digits;
  }

  std::string halfway_balance() {
    // A float of 24 significant bits at a scale where the halfway point has at most 30
    // decimals, and the point halfway to the next float, exact in a double.
    float low = std::ldexp(static_cast<float>((1u << 23) + below(1u << 23)),
                           static_cast<int>(below(48)) - 30);
    double halfway =
        (static_cast<double>(low) + static_cast<double>(std::nextafter(low, INFINITY))) / 2;
    int decimals = 6;
    while (std::floor(std::ldexp(halfway, decimals)) != std::ldexp(halfway, decimals)) ++decimals;
    char text[128];
    std::snprintf(text, sizeof text, "%.*f", decimals, halfway);
    std::string written = text;
    if (one_in(3)) {  // a last decimal off, either way
      char& last = written.back();
      last = static_cast<char>(last == '9' ? '8' : last == '0' ? '1' : last + (one_in(2) ? 1 : -1));
    }
    return (one_in(6) ? "-" : "") + written;
  }

  // A line of the usual form with the edges in its numbers.
  std::string line() {
    std::string acc_no = one_in(2) ? integer() : "101";
    std::string age = one_in(4) ? integer() : "31";
    std::string dob = one_in(4) ? integer() + "/" + integer() + "/" + integer() : "3/14/1990";
    std::string phone = one_in(2) ? real() : "9171234567.000000";
    std::string balance = one_in(2) ? halfway_balance() : one_in(2) ? real() : "5000.000000";
    return acc_no + " Maria " + dob + " " + age + " Cebu 4471209 " + phone + " saving " + balance +
           " 12/25/2021\n";
  }

 private:
  bool one_in(unsigned n) { return random_() % n == 0; }
  std::uint64_t below(std::uint64_t n) { return random_() % n; }
  std::string random_digits(std::size_t n) {
    std::string d;
    for (std::size_t i = 0; i < n; ++i) d += static_cast<char>('0' + random_() % 10);
    return d;
  }

  std::mt19937_64 random_;
};

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Whether the general parser reads text as glibc's formatted input does, the two mends aside;
// "" when it does.
std::string general_differs_from_glibc(const std::string& text) {
  testing::glibc_reading g;
  testing::read_as_glibc(text, g);
  parsed_record parsed;
  long newlines = 0;
  parse_result r =
      parse_record_generally(text.data(), text.data() + text.size(), true, parsed, newlines);
  if (!g.complete || testing::mended(text, g)) {
    return r == parse_result::complete ? "taken, but glibc reads no record or a mend applies" : "";
  }
  if (r != parse_result::complete) return "refused, but glibc reads it";
  account_record a;
  store_record(parsed, a);
  int got[8] = {a.acc_no, a.dob.month,          a.dob.day,          a.dob.year,
                a.age,    a.deposit_date.month, a.deposit_date.day, a.deposit_date.year};
  for (int i = 0; i < 8; ++i) {
    if (got[i] != g.ints[i]) return "another int";
  }
  if (!same_bits(a.phone, g.phone)) return "another phone";
  if (!same_bits(a.amount, g.amount)) return "another balance";
  return "";
}

// Whether the fast path, with the instruction set in use, reads text as the general parser
// does wherever it takes it: alone (classifying it itself), and at each offset of a buffer
// classified a block at a time, as the readers meet it. "" when it does; taken tells whether
// it took the line.
std::string fast_differs_from_general(const std::string& text, bool& taken) {
  // Near the end of the data, and with more bytes after it.
  std::string padded = text + std::string(130, 'z');
  parsed_record fast;
  const char* newline = parse_plain_line(text.data(), text.data() + text.size(), fast);
  parsed_record padded_fast;
  if ((parse_plain_line(padded.data(), padded.data() + padded.size(), padded_fast) == nullptr) !=
      (newline == nullptr)) {
    return "taken only with bytes after it";
  }
  taken = newline != nullptr;
  for (std::size_t offset :
       {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{127}}) {
    std::string buffer = std::string(offset, '\n') + text + "1 2\n";
    byte_classes classes;
    classes.reserve(buffer.size());
    classes.classify(buffer.data(), 0, buffer.size(), instruction_set_in_use());
    plain_fields fields;
    bool checked = check_plain_line(buffer.data(), offset, buffer.size(), classes,
                                    instruction_set_in_use(), fields);
    plain_line_entry lines[plain_lines_room(512)];
    std::size_t count = check_plain_lines(buffer.data(), buffer.size(), classes,
                                          instruction_set_in_use(), true, lines);
    if (checked != taken || (count > 0 && lines[0].at == offset) != taken) {
      return "another answer at offset " + std::to_string(offset);
    }
    if (taken && (std::memcmp(fields.start, fast.layout.start, sizeof fields.start) != 0 ||
                  fields.length != fast.layout.length || fields.acc_no != fast.layout.acc_no)) {
      return "other fields at offset " + std::to_string(offset);
    }
    if (taken && lines[0].canonical != plain_line_is_canonical(fast)) {
      return "another canonical answer from the threads' check";
    }
  }
  if (!taken) return "";
  for (std::size_t i = 0; i <= field_phone; ++i) {
    if (fast.layout.length + 1u - fast.layout.start[i] < plain_field_reach) {
      return "fewer than plain_field_reach bytes from field " + std::to_string(i) + " on";
    }
  }
  parsed_record general;
  long newlines = 0;
  if (parse_record_generally(text.data(), text.data() + text.size(), true, general, newlines) !=
      parse_result::complete) {
    return "taken, but the general parser refuses it";
  }
  if (std::string_view(text.data(), static_cast<std::size_t>(newline - text.data())) !=
      general.text) {
    return "another length";
  }
  account_record a;
  account_record b;
  store_record(fast, a);
  store_record(general, b);
  std::string line_a;
  std::string line_b;
  append_record_line(line_a, a);
  append_record_line(line_b, b);
  if (line_a != line_b || !same_bits(a.phone, b.phone) || !same_bits(a.amount, b.amount)) {
    return "another record: " + line_a;
  }
  for (std::size_t i = 0; i < field_count; ++i) {
    if (fast.field(i) != general.field(i)) return "another text of field " + std::to_string(i);
  }
  if (plain_line_is_canonical(fast) != (line_b == std::string(general.text) + "\n")) {
    return "another answer to whether it is written as it stands";
  }
  return "";
}

// Each test runs once for each instruction set the processor has.
class PlainLine : public ::testing::TestWithParam<instruction_set> {
 protected:
  void SetUp() override {
    if (GetParam() == instruction_set::avx2 && best_instruction_set() != instruction_set::avx2) {
      GTEST_SKIP() << "no AVX2 and BMI2 here";
    }
    use_instruction_set(GetParam());
  }
  void TearDown() override { use_instruction_set(best_instruction_set()); }
};

// The line with one byte changed to a mark, a digit or another byte a number may hold or end
// at: a sign or a point where a slash belongs, and the like.
std::string one_byte_changed(std::string line, std::mt19937_64& random) {
  static constexpr char bytes[] = "-./0123456789+e: \t";
  line[random() % (line.size() - 1)] = bytes[random() % (sizeof bytes - 1)];
  return line;
}

TEST_P(PlainLine, ReadsEveryLineItTakesAsTheGeneralParserDoes) {
  line_maker maker(20261222);
  std::mt19937_64 random(1222);
  int taken = 0;
  for (int i = 0; i < 100000; ++i) {
    std::string text = maker.line();
    bool took = false;
    ASSERT_EQ(fast_differs_from_general(text, took), "") << text;
    taken += took;
    std::string changed = one_byte_changed(text, random);
    ASSERT_EQ(fast_differs_from_general(changed, took), "") << changed;
  }
  EXPECT_GT(taken, 25000);  // the fast path is really tried
}

TEST_P(PlainLine, AtItsEdgesReadsAsTheGeneralParserAndGlibcDo) {
  edge_numbers edges(1222);
  std::mt19937_64 random(20261222);
  int taken = 0;
  int refused = 0;
  for (int i = 0; i < 60000; ++i) {
    std::string text = edges.line();
    ASSERT_EQ(general_differs_from_glibc(text), "") << text;
    bool took = false;
    ASSERT_EQ(fast_differs_from_general(text, took), "") << text;
    taken += took;
    refused += !took;
    std::string changed = one_byte_changed(text, random);
    ASSERT_EQ(general_differs_from_glibc(changed), "") << changed;
    ASSERT_EQ(fast_differs_from_general(changed, took), "") << changed;
  }
  EXPECT_GT(taken, 5000);  // both sides of each edge are really reached
  EXPECT_GT(refused, 5000);
}

TEST_P(PlainLine, TakesTheShortestLineWithAsManyBytesFromItsPhoneAsItPromises) {
  const std::string shortest = "1 a 1/1/1 1 a a 1.0 a 1.0 1/1/1\n";
  bool took = false;
  ASSERT_EQ(fast_differs_from_general(shortest, took), "");
  EXPECT_TRUE(took);
  EXPECT_EQ(shortest.size() - shortest.find("1.0"), plain_field_reach);
}

// Balances near a point halfway between two floats, written with 15 to 17 significant digits:
// few enough that the fast path converts most of them in double arithmetic, where the double
// nearest to the text can be the halfway point itself while the text lies to one side of it.
// Each is the point rounded, cut short, or a last digit off either way, so both sides come.
std::vector<std::string> texts_near_float_halfway(std::mt19937_64& random) {
  float low = std::ldexp(static_cast<float>((1u << 23) + random() % (1u << 23)),
                         static_cast<int>(random() % 54) - 46);  // about 1e-7 to 1e9
  double halfway =
      (static_cast<double>(low) + static_cast<double>(std::nextafter(low, INFINITY))) / 2;
  std::vector<std::string> texts;
  for (int digits = 15; digits <= 17; ++digits) {
    // The significant digits, rounded, then written out with a point and no exponent.
    char scientific[64];
    std::snprintf(scientific, sizeof scientific, "%.*e", digits - 1, halfway);
    std::string mantissa = std::string(1, scientific[0]) + (scientific + 2);
    int exponent = std::atoi(std::strchr(scientific, 'e') + 1);
    mantissa.resize(static_cast<std::size_t>(digits));
    // The digits of the point cut short, not rounded (three more digits written, then dropped).
    std::snprintf(scientific, sizeof scientific, "%.*e", digits + 2, halfway);
    std::string cut = (std::string(1, scientific[0]) + (scientific + 2)).substr(0, mantissa.size());
    std::string up = mantissa;
    std::string down = mantissa;
    if (up.back() < '9') ++up.back();
    if (down.back() > '0') --down.back();
    for (const std::string& d : {mantissa, cut, up, down}) {
      std::string text;
      if (exponent >= 0) {
        auto whole = static_cast<std::size_t>(exponent) + 1;
        text = whole < d.size() ? d.substr(0, whole) + "." + d.substr(whole)
                                : d + std::string(whole - d.size(), '0') + ".0";
      } else {
        text = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + d;
      }
      texts.push_back(random() % 6 == 0 ? "-" + text : text);
    }
  }
  return texts;
}

// Whether the fast path reads balance as strtof does, and the line is written back alike by
// both parsers; "" when it does.
std::string balance_differs_from_strtof(const std::string& balance) {
  std::string line =
      "101 Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 saving " + balance + " 1/2/2021\n";
  float expected = std::strtof(balance.c_str(), nullptr);
  testing::glibc_reading g;
  testing::read_as_glibc(line, g);
  if (!g.complete || !same_bits(g.amount, expected)) return "glibc reads it otherwise";
  parsed_record parsed;
  if (parse_plain_line(line.data(), line.data() + line.size(), parsed) == nullptr) {
    return "not taken by the fast path";
  }
  account_record a;
  store_record(parsed, a);
  if (!same_bits(a.amount, expected)) {
    char got[64];
    std::snprintf(got, sizeof got, "read as %.9g, not %.9g", a.amount, expected);
    return got;
  }
  bool took = false;
  return fast_differs_from_general(line, took);
}

TEST_P(PlainLine, ReadsBalancesNearFloatHalfwayPointsAsStrtofDoes) {
  // 1 + 9 * 2^-24 is halfway between two floats; the text is a little above it, so it reads
  // as the float above (written back 1.000001), though the double nearest to it is the point.
  for (const char* balance : {"1.000000536441803", "1.000000536441802", "16777217.000000",
                              "16777217.000001", "16777216.999999", "0.000000059604645"}) {
    EXPECT_EQ(balance_differs_from_strtof(balance), "") << balance;
  }
  std::mt19937_64 random(20261223);
  int in_double_arithmetic = 0;
  for (int i = 0; i < 20000; ++i) {
    for (const std::string& balance : texts_near_float_halfway(random)) {
      ASSERT_EQ(balance_differs_from_strtof(balance), "") << balance;
      std::string digits;
      for (char c : balance) {
        if (c >= '1' || (c == '0' && !digits.empty())) digits += c;
      }
      in_double_arithmetic += digits.size() <= 15;  // below 2^53, whatever the digits
    }
  }
  EXPECT_GT(in_double_arithmetic, 50000);  // the exact conversion is really reached
}

INSTANTIATE_TEST_SUITE_P(EachInstructionSet, PlainLine,
                         ::testing::Values(instruction_set::sse2, instruction_set::avx2),
                         [](const auto& set) { return std::string(name_of(set.param)); });

}  // namespace
}  // namespace quendavor
