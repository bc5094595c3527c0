// Stored text on a terminal: each byte that would drive it is '?', and everything else is shown
// as stored; through a pipe every byte as stored. The UTF-8 rule is held to the C library's
// own decoder on generated texts.
#include "console/shown_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>

namespace quendavor {
namespace {

constexpr text_display utf8_terminal{.terminal = true, .utf8 = true};
constexpr text_display ascii_terminal{.terminal = true, .utf8 = false};  // the C locale
constexpr text_display pipe{.terminal = false, .utf8 = true};

struct shown_case {
  const char* what;
  std::string stored;
  std::string on_utf8;   // as a UTF-8 terminal shows it
  std::string on_ascii;  // as a terminal in the C locale shows it
};

const shown_case shown_cases[] = {
    {"plain words", "Maria-Santos_1/2", "Maria-Santos_1/2", "Maria-Santos_1/2"},
    {"an escape that retitles the window", "\x1b]0;pwned\x07", "?]0;pwned?", "?]0;pwned?"},
    {"one that clears the screen and turns it red", "\x1b[2J\x1b[31m", "?[2J?[31m", "?[2J?[31m"},
    {"every C0 control, DEL, and the blanks a damaged line may hold",
     std::string("a\0b\x01\x08\t\n\r\x0b\x0c\x1f\x7f z", 14), "a?b" + std::string(9, '?') + " z",
     "a?b" + std::string(9, '?') + " z"},
    {"a C1 control (CSI) is one character: one '?'",
     "\xc2\x9b"
     "2J",
     "?2J", "??2J"},
    {"the C1 range's edges, and the first character past it", "\xc2\x80\xc2\x9f\xc2\xa0",
     "??\xc2\xa0", "??????"},
    {"letters, the shade block, the last code point", "Jos\xc3\xa9 \xe2\x96\x93 \xf4\x8f\xbf\xbf",
     "Jos\xc3\xa9 \xe2\x96\x93 \xf4\x8f\xbf\xbf", "Jos?? ??? ????"},
    {"a lone continuation byte and a lone lead byte",
     "a\x80"
     "b\xc3"
     "c",
     "a?b?c", "a?b?c"},
    {"overlong forms", "\xc0\xaf\xc1\xbf\xe0\x80\xaf\xf0\x80\x80\xaf", "???????????",
     "???????????"},
    {"a surrogate", "\xed\xa0\x80", "???", "???"},
    {"past U+10FFFF, and five-byte forms", "\xf4\x90\x80\x80\xf8\x88\x80\x80\x80", "?????????",
     "?????????"},
    {"a sequence cut short by the end", "ok\xe2\x96", "ok??", "ok??"},
    {"bytes never in UTF-8", "\xfe\xff", "??", "??"},
};

TEST(ShownText, OnATerminalEachByteThatWouldDriveItIsAQuestionMark) {
  for (const shown_case& c : shown_cases) {
    EXPECT_EQ(shown_text(c.stored, utf8_terminal), c.on_utf8) << c.what;
    EXPECT_EQ(shown_text(c.stored, ascii_terminal), c.on_ascii) << c.what;
  }
  // A sequence is cut short by the end of the text even where the bytes after it, not part of
  // the text, would complete it.
  const std::string shade = "ok\xe2\x96\x93";
  EXPECT_EQ(shown_text(std::string_view(shade).substr(0, 4), utf8_terminal), "ok??");
}

TEST(ShownText, ThroughAPipeTheBytesGoAsStoredAndAreNotCopied) {
  for (const shown_case& c : shown_cases) {
    std::string room = "untouched";
    std::string_view got = shown_text(c.stored, pipe, room);
    EXPECT_EQ(got.data(), c.stored.data()) << c.what;
    EXPECT_EQ(got.size(), c.stored.size()) << c.what;
    EXPECT_EQ(room, "untouched") << c.what;
  }
  // On a terminal too, text that needs no change is not copied.
  std::string plain = "Maria";
  std::string room;
  EXPECT_EQ(shown_text(plain, utf8_terminal, room).data(), plain.data());
}

// As the C library's UTF-8 decoder reads text: each character it decodes (up to U+10FFFF)
// kept, or '?' for a control; each byte it cannot decode, and each byte of a character past
// U+10FFFF (which glibc still decodes), '?'.
std::string shown_by_the_c_library(const std::string& text) {
  std::string out;
  std::mbstate_t state{};
  for (std::size_t at = 0; at < text.size();) {
    wchar_t c = 0;
    std::size_t length = std::mbrtowc(&c, text.data() + at, text.size() - at, &state);
    if (length == 0) length = 1;  // the NUL character
    if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
      state = {};
      out += '?';
      ++at;
      continue;
    }
    auto code = static_cast<unsigned long>(c);
    if (code > 0x10ffff) {
      out.append(length, '?');
    } else if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) {
      out += '?';
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out;
}

TEST(ShownText, UnicodeIsReadAsTheCLibraryReadsIt) {
  const char* previous = std::setlocale(LC_CTYPE, nullptr);
  std::string saved = previous != nullptr ? previous : "C";
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  // Bytes drawn mostly from where UTF-8 has its edges: leads, continuations, the ends of
  // their ranges, controls.
  const unsigned char edges[] = {0x00, 0x1b, 0x20, 0x41, 0x7e, 0x7f, 0x80, 0x8f, 0x90, 0x9f,
                                 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xec, 0xed,
                                 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xf8, 0xfe, 0xff};
  std::mt19937 random(20261222);
  for (int i = 0; i < 200000; ++i) {
    std::string text(random() % 8 + 1, '\0');
    for (char& c : text) {
      c = static_cast<char>(random() % 4 == 0 ? random() % 256 : edges[random() % sizeof edges]);
    }
    ASSERT_EQ(shown_text(text, utf8_terminal), shown_by_the_c_library(text))
        << ::testing::PrintToString(text);
  }
  std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(ShownText, AControlCharacterTypedIsFound) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"Maria", std::string::npos},
      {"\x1b]0;x\x07", 0},
      {"ab\x7f", 2},
      {"Jos\xc3\xa9\xc2\x9b", 5},
      {"\xe2\x96\x93\xc2\xa0", std::string::npos},
      {std::string("a\0", 2), 1},
  };
  for (const auto& [text, at] : cases) {
    EXPECT_EQ(first_control_character(text, true), at) << ::testing::PrintToString(text);
  }
  EXPECT_EQ(first_control_character("Jos\xc3\xa9\xc2\x9b", false), std::string::npos);
}

}  // namespace
}  // namespace quendavor
