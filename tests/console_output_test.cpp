// The bytes of clearing, colours and the shade block, and the flush before pauses, reads and
// clears.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <streambuf>
#include <string>

#include "console/console.h"

namespace quendavor {
namespace {

// Keeps what is written, and marks each flush as "|".
class flush_marking_buffer : public std::stringbuf {
 protected:
  // A flush of the stream calls this; the mark goes into the same buffer as the text, so one
  // string shows in what order writing and flushing came.
  int sync() override {
    sputc('|');
    return 0;
  }
};

class ConsoleOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // out_ starts with no buffer, which leaves it in a failed state; rdbuf sets the buffer and
    // clears that state.
    out_.rdbuf(&buffer_);
    // Stands in for waiting: it writes the length asked for, so a pause has its place in shown()
    // and the tests take no time.
    console_.pause = [](int count) { print("{pause " + std::to_string(count) + "}"); };
    use_console(console_);
  }
  std::string shown() { return buffer_.str(); }

  flush_marking_buffer buffer_;
  std::istringstream in_{"5 word"};
  std::ostream out_{nullptr};
  std::ostringstream err_;
  console console_{in_, out_, err_};
};

TEST_F(ConsoleOutputTest, PlainOutputClearsWithAFormFeedAndHasNoColours) {
  set_colours();
  clear_screen();
  clear_screen();
  print_banner("\xb2 A \xb2");
  close();
  EXPECT_EQ(shown(), "|\f|\f\xb2 A \xb2\n\n\n\nThank you for banking with QUENDAVOR. Goodbye!\n|");
}

// The byte 0xB2 comes out as the three bytes of U+2593 in UTF-8, and the colour reset is written
// by close, before the farewell.
TEST_F(ConsoleOutputTest, ATerminalGetsEscapesAndItsColoursBackAtTheEnd) {
  console_.mode = {.escapes = true, .colours = true, .utf8 = true};
  set_colours();
  clear_screen();
  print_banner("\xb2\xb2 A");
  close();
  EXPECT_EQ(
      shown(),
      "\x1b[40;97m|\x1b[H\x1b[2J\xe2\x96\x93\xe2\x96\x93 A\x1b[0m\n\n\n\nThank you for banking "
      "with QUENDAVOR. Goodbye!\n|");
}

TEST_F(ConsoleOutputTest, ColoursStayOffWhenTheModeSaysSo) {
  console_.mode = {.escapes = true, .colours = false, .utf8 = false};
  set_colours();
  clear_screen();
  close();
  EXPECT_EQ(shown(), "|\x1b[H\x1b[2J\n\n\n\nThank you for banking with QUENDAVOR. Goodbye!\n|");
}

TEST_F(ConsoleOutputTest, PausesAndReadsComeAfterAFlush) {
  print("a");
  // A pause of zero or less still flushes but never calls pause: hence the two marks after a, with
  // no {pause} beside them.
  fordelay(0);
  fordelay(-5);
  print("b");
  fordelay(10);
  int number = 0;
  std::string word;
  ASSERT_TRUE(ask_integer("c", number));
  ASSERT_TRUE(ask_word("d", word, 10));
  EXPECT_EQ(shown(), "a||b|{pause 10}c|d|");
  EXPECT_EQ(number, 5);
  EXPECT_EQ(word, "word");
}

TEST_F(ConsoleOutputTest, AWordOverItsLimitIsAskedAgain) {
  in_.str("toolongword ok");
  std::string word = "before";
  ASSERT_TRUE(ask_word("name:", word, 4));
  EXPECT_EQ(word, "ok");
  EXPECT_EQ(shown(), "name:||name:|");  // the warning flushes the screen first
  EXPECT_EQ(err_.str(),
            "quendavor: that is 11 bytes long; at most 4 are kept here, please type it "
            "again\n");
}

TEST_F(ConsoleOutputTest, AWordWithAControlCharacterIsAskedAgain) {
  // A C1 control is one only where the character set is UTF-8; elsewhere its bytes are
  // letters of the character set, and kept.
  const std::string c1 = "Jos\xc3\xa9\xc2\x9b";
  // The first answer is refused for 0x1B, the first control byte in it, the second for U+009B
  // (bytes C2 9B), and the third is kept. The last stays unread for the question asked once utf8
  // is off.
  in_.str("a\x1b]0;x\x07 " + c1 + " ok " + c1);
  console_.mode.utf8 = true;
  std::string word = "before";
  ASSERT_TRUE(ask_word("name:", word, 20));
  EXPECT_EQ(word, "ok");
  EXPECT_EQ(shown(), "name:||name:||name:|");
  EXPECT_EQ(err_.str(),
            "quendavor: that holds a control character (byte 0x1B), which is not kept here; "
            "please type it again\n"
            "quendavor: that holds a control character (U+009B), which is not kept here; please "
            "type it again\n");
  console_.mode.utf8 = false;
  ASSERT_TRUE(ask_word("name:", word, 20));
  EXPECT_EQ(word, c1);
}

TEST_F(ConsoleOutputTest, EndOfInputLeavesTheTargetAsItWas) {
  // x is no integer, so the question is asked again and then the input ends; the caller's 42 must
  // outlive both failures.
  in_.str("x");
  int number = 42;
  EXPECT_FALSE(ask_integer("n:", number));
  EXPECT_EQ(number, 42);
  EXPECT_EQ(shown(), "n:|n:|");
}

// A warning before the program has set up its console (the store waiting for a server while it
// connects) goes to the standard error stream. The child starts afresh, with no console set.
TEST(ConsoleBeforeUseTest, AWarningGoesToStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        warn("waiting for the database");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^quendavor: waiting for the database\n$");
}

}  // namespace
}  // namespace quendavor
