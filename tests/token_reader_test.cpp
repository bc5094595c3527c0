// Answers are read as formatted input reads them; what is not an answer is dropped.
#include "console/token_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace quendavor {
namespace {

// Reads one answer of kind: i integer, f float, d double, t date, w word. Describes the
// result: the value read, "!" for a token that is no answer, "EOF" at end of input.
std::string read_one(token_reader& in, char kind) {
  auto outcome_text = [](read_outcome outcome, const std::string& value) -> std::string {
    if (outcome == read_outcome::value) return value;
    return outcome == read_outcome::not_a_number ? "!" : "EOF";
  };
  char text[64];
  switch (kind) {
    case 'i': {
      int value = -999;
      read_outcome r = in.read_integer(value);
      return outcome_text(r, std::to_string(value));
    }
    case 'f': {
      float value = -999;
      read_outcome r = in.read_real(value);
      std::snprintf(text, sizeof text, "%.9g", value);
      return outcome_text(r, text);
    }
    case 'd': {
      double value = -999;
      read_outcome r = in.read_real(value);
      std::snprintf(text, sizeof text, "%.17g", value);
      return outcome_text(r, text);
    }
    case 't': {
      record_date date{-9, -9, -9};
      read_outcome r = in.read_date(date);
      return outcome_text(r, std::to_string(date.month) + "/" + std::to_string(date.day) + "/" +
                                 std::to_string(date.year));
    }
    default: {
      std::string word;
      std::size_t length = 0;
      return in.read_word(word, 100, length) ? word : "EOF";
    }
  }
}

struct token_case {
  const char* input;
  const char* kinds;
  std::vector<std::string> expected;
};

const token_case token_cases[] = {
    // White space before a token is skipped, newlines included.
    {"  \n\t\n 42 rest", "iw", {"42", "rest"}},
    // Several answers on one line answer the prompts that follow.
    {"3 101", "ii", {"3", "101"}},
    {"Maria Santos 31", "wwi", {"Maria", "Santos", "31"}},
    // A number ends where it cannot go on; the rest is the next token.
    {"12abc", "iw", {"12", "abc"}},
    {"12.5", "iw", {"12", ".5"}},
    {"2.5e+3x", "fw", {"2500", "x"}},
    // An exponent letter, and its sign, are taken even without digits, as glibc takes them.
    {"1e 1e+x 12..5", "ffwfw", {"1", "1", "x", "12", ".5"}},
    {"1E3 2e-2", "fd", {"1000", "0.02"}},
    // A token that is no number is dropped whole, and the next read goes on after it.
    {"abc 7", "ii", {"!", "7"}},
    {"- 5", "ii", {"!", "5"}},
    {"+7 -5", "ii", {"7", "-5"}},
    // Integers outside 32 bits are no answer; leading zeros are.
    {"2147483647 2147483648 -2147483648 -2147483649",
     "iiii",
     {"2147483647", "!", "-2147483648", "!"}},
    {"00000000000000000012 99999999999999999999x 4", "iii", {"12", "!", "4"}},
    {"12345678901 1234567890", "ii", {"!", "1234567890"}},  // eleven digits whose first ten fit
    // Reals are decimal and finite.
    {".5 5. -.5 5250.5", "ffff", {"0.5", "5", "-0.5", "5250.5"}},
    {"inf nan 1e999 0x10 3", "fffff", {"!", "!", "!", "0", "!"}},
    {"1234567.89", "f", {"1234567.88"}},
    {"09171234567 1e400 1e-400", "ddd", {"9171234567", "!", "0"}},
    // Dates are month/day/year in one token.
    {"12/25/2021", "t", {"12/25/2021"}},
    {"12/25/2021x", "tw", {"12/25/2021", "x"}},
    {"12/25 2021 1/2/3", "ttt", {"!", "!", "1/2/3"}},
    {"12-25-2021 -1/+2/-3", "tt", {"!", "-1/2/-3"}},
    // End of input.
    {"", "i", {"EOF"}},
    {"  \n ", "w", {"EOF"}},
    {"abc", "ii", {"!", "EOF"}},
    {"5", "ii", {"5", "EOF"}},
};

TEST(TokenReader, ReadsAsFormattedInputDoes) {
  for (const token_case& c : token_cases) {
    std::istringstream stream(c.input);
    token_reader in(stream);
    std::vector<std::string> got;
    for (const char* kind = c.kinds; *kind != '\0'; ++kind) got.push_back(read_one(in, *kind));
    EXPECT_EQ(got, c.expected) << "input: \"" << c.input << "\"";
  }
}

TEST(TokenReader, KeepsOnlyThePartOfALongWordAskedFor) {
  std::istringstream stream("abcdefgh next");
  token_reader in(stream);
  std::string word;
  std::size_t length = 0;
  ASSERT_TRUE(in.read_word(word, 3, length));
  EXPECT_EQ(word, "abc");
  EXPECT_EQ(length, 8u);
  ASSERT_TRUE(in.read_word(word, 3, length));
  EXPECT_EQ(word, "nex");
}

TEST(TokenReader, DropsAHugeNonNumberWithoutKeepingIt) {
  std::string huge(1 << 20, '7');
  std::istringstream stream(huge + "x 5");
  token_reader in(stream);
  int value = 0;
  EXPECT_EQ(in.read_integer(value), read_outcome::not_a_number);
  EXPECT_EQ(in.read_integer(value), read_outcome::value);
  EXPECT_EQ(value, 5);
}

TEST(TokenReader, ARealIsTakenUpToItsLengthBound) {
  // 1024 bytes of a real are read as a number; one more, and it is none, and dropped whole.
  const std::string longest = "1." + std::string(1022, '0');
  std::istringstream stream(longest + " " + longest + "0 5");
  token_reader in(stream);
  EXPECT_EQ(read_one(in, 'd'), "1");
  EXPECT_EQ(read_one(in, 'f'), "!");
  EXPECT_EQ(read_one(in, 'f'), "5");
}

}  // namespace
}  // namespace quendavor
