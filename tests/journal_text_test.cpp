// The text of a line inside an entry: base64 at every length, held to a reference that works
// bit by bit; UTF-8 at its edges, held to the JSON library's own reading of a string, so a line
// the journal writes as a string always reads back, and one it writes as base64 could not be.
#include "journal/journal_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "records/number_grammar.h"
#include "store/answers.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <random>

namespace quendavor::testing {
namespace {

// Base64 written six bits at a time from a bit string: another way to the same text.
std::string base64_by_bits(const std::string& bytes) {
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<int> bits;
  for (unsigned char c : bytes) {
    for (int b = 7; b >= 0; --b) bits.push_back((c >> b) & 1);
  }
  while (bits.size() % 6 != 0) bits.push_back(0);
  std::string text;
  for (std::size_t i = 0; i < bits.size(); i += 6) {
    int value = 0;
    for (std::size_t k = 0; k < 6; ++k) value = value * 2 + bits[i + k];
    text += alphabet[value];
  }
  while (text.size() % 4 != 0) text += '=';
  return text;
}

TEST(JournalTextTest, Base64AtEveryLengthIsTheReferencesAndComesBack) {
  std::mt19937 random(7);
  for (std::size_t length = 0; length <= 200; ++length) {
    for (int round = 0; round < 4; ++round) {
      std::string bytes(length, '\0');
      for (char& c : bytes) c = static_cast<char>(random() % 256);
      std::string text = base64_encode(bytes);
      ASSERT_EQ(text, base64_by_bits(bytes)) << "length " << length;
      std::string back;
      ASSERT_TRUE(base64_decode(text, back)) << "length " << length;
      ASSERT_EQ(back, bytes) << "length " << length;
    }
  }
}

TEST(JournalTextTest, TextThatIsNoBase64IsRefused) {
  for (const char* text : {"A", "AB", "ABC", "AB=C", "A===", "=AAA", "AB==AAAA", "AB*D", "AB\nC",
                           "ABC=A===", "QQ=", "QQ= "}) {
    std::string bytes;
    EXPECT_FALSE(base64_decode(text, bytes)) << text;
  }
}

// Whether the JSON library reads the bytes, quoted, as a string: its own UTF-8 check.
bool json_reads(const std::string& bytes) {
  return !nlohmann::json::parse("\"" + bytes + "\"", nullptr, false).is_discarded();
}

TEST(JournalTextTest, Utf8AtItsEdgesIsWhatTheJsonLibraryReads) {
  struct edge {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const edge edges[] = {
      {"ASCII", "abc", true},
      {"U+007F", "\x7f", true},
      {"overlong NUL", "\xc0\x80", false},
      {"overlong U+007F", "\xc1\xbf", false},
      {"U+0080", "\xc2\x80", true},
      {"U+07FF", "\xdf\xbf", true},
      {"overlong U+07FF", "\xe0\x9f\xbf", false},
      {"U+0800", "\xe0\xa0\x80", true},
      {"U+D7FF", "\xed\x9f\xbf", true},
      {"the first surrogate", "\xed\xa0\x80", false},
      {"the last surrogate", "\xed\xbf\xbf", false},
      {"U+E000", "\xee\x80\x80", true},
      {"U+FFFF", "\xef\xbf\xbf", true},
      {"overlong U+FFFF", "\xf0\x8f\xbf\xbf", false},
      {"U+10000", "\xf0\x90\x80\x80", true},
      {"the last code point", "\xf4\x8f\xbf\xbf", true},
      {"past the last code point", "\xf4\x90\x80\x80", false},
      {"a lead byte past U+10FFFF", "\xf5\x80\x80\x80", false},
      {"0xFF", "\xff", false},
      {"a continuation alone", "\x80", false},
      {"cut short", "\xe2\x82", false},
      {"cut short by ASCII",
       "\xe2\x82"
       "a",
       false},
      {"Latin-1", "Jos\xe9", false},
  };
  for (const edge& e : edges) {
    EXPECT_EQ(is_valid_utf8(e.bytes), e.valid) << e.name;
    EXPECT_EQ(json_reads(e.bytes), e.valid) << e.name;
    // What an entry writes for the line reads back as the same bytes.
    nlohmann::json value = nlohmann::json::parse(journal_value(e.bytes));
    ASSERT_EQ(value.is_string(), e.valid) << e.name;
    std::string back;
    if (e.valid) {
      back = value.get<std::string>();
    } else {
      ASSERT_TRUE(base64_decode(value["base64"].get<std::string>(), back)) << e.name;
    }
    EXPECT_EQ(back, e.bytes) << e.name;
  }
}

TEST(JournalTextTest, EverySequenceOfUpToFourBytesIsJudgedAsTheJsonLibraryJudgesIt) {
  // Every lead byte with every second byte, and samples of the third and fourth.
  std::mt19937 random(3);
  for (int lead = 0x80; lead < 0x100; ++lead) {
    for (int second = 0; second < 0x100; ++second) {
      if (second == '"' || second == '\\' || second < 0x20) continue;
      std::string bytes{static_cast<char>(lead), static_cast<char>(second)};
      for (int more = 0; more < 2; ++more) {
        bytes += static_cast<char>(0x80 + random() % 0x40);
      }
      for (std::size_t length = 1; length <= bytes.size(); ++length) {
        std::string text = bytes.substr(0, length);
        ASSERT_EQ(is_valid_utf8(text), json_reads(text))
            << std::hex << lead << " " << second << " length " << length;
      }
    }
  }
}

TEST(JournalTextTest, AnAmountIsWrittenAsPrintfWritesItWhereThatGivesTheSameFloatBack) {
  std::mt19937 random(11);
  for (int i = 0; i < 200000; ++i) {
    std::uint32_t bits = static_cast<std::uint32_t>(random());
    float amount;
    std::memcpy(&amount, &bits, sizeof amount);
    if (!std::isfinite(amount)) continue;
    std::string text = amount_text(amount);
    float back = 0;
    ASSERT_TRUE(convert_real(text, back)) << text;
    ASSERT_EQ(back, amount) << text;
    char printed[512];
    std::snprintf(printed, sizeof printed, "%f", static_cast<double>(amount));
    float printed_back = 0;
    convert_real(printed, printed_back);
    if (printed_back == amount) {
      ASSERT_EQ(text, printed);
    }
  }
  EXPECT_EQ(amount_text(250.5f), "250.500000");
  EXPECT_EQ(amount_text(0.1234567f), "0.1234567");
}

}  // namespace
}  // namespace quendavor::testing
