// The customer list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "console/shown_text.h"
#include "tests/dialogue.h"
#include "tests/line_against_glibc.h"
#include "tests/reading_modes.h"
#include "tests/test_database.h"

namespace quendavor::testing {
namespace {

// The first \f comes from leaving the menu and the second from the list, so the test that starts
// at screen::view_list expects only one.
const std::string heading = "\f\f\nACC. NO.\tNAME\t\t\tADDRESS\t\t\tPHONE\n";
const std::string go_on_text = "\n\nEnter 1 to go to the main menu and 0 to exit:";

// The number is padded to 6 characters, the name to 10 after a space and the address to 10; longer
// words widen the line instead of being cut. The phone is shown without decimals, so 12.5 becomes
// 12. The no-file case expects nullopt afterwards, so listing must not create the file, and its 5
// is refused and the prompt repeated.
const dialogue_case list_cases[] = {
    {"one account: the heading, an empty line, the account", maria, "6 0",
     main_menu + heading + "\n   101\t      Maria\t\t\t      Cebu\t\t9171234567" + go_on_text +
         "\f" + closing,
     maria},
    {"in file order; long words whole; balance, type and dates left out",
     jose + "-7 Maximiliana 1/1/1 1 Zamboanga-City 9 12.5 fixed1 1 1/1/1\n", "6 0",
     main_menu + heading + "\n   102\t       Jose\t\t\t     Davao\t\t9181112222" +
         "\n    -7\t Maximiliana\t\t\tZamboanga-City\t\t12" + go_on_text + "\f" + closing,
     jose + "-7 Maximiliana 1/1/1 1 Zamboanga-City 9 12.5 fixed1 1 1/1/1\n"},
    {"an empty file", "", "6 0",
     main_menu + heading + "\f\nNO RECORDS!!\n" + go_on_text + "\f" + closing, ""},
    {"no file, and none is made", std::nullopt, "6 5 1 7",
     main_menu + heading + "\f\nNO RECORDS!!\n" + go_on_text + "\f\nInvalid!\a" + go_on_text +
         "\f" + main_menu + "\f" + closing,
     std::nullopt},
};

class ViewListTest : public dialogue_test {};
// What only files have: a file system that fails, a folder or a file that cannot be written,
// the warnings of a damaged line.
class ViewListFileStoreTest : public dialogue_test {};

TEST_F(ViewListTest, Dialogues) {
  for (const dialogue_case& c : list_cases) expect_dialogue(c, screen::menu);
}

TEST_F(ViewListFileStoreTest, DamagedLinesAreSkippedWithAWarning) {
  expect_dialogue({"damaged line", maria + "junk\n", "6 0",
                   main_menu + heading + "\n   101\t      Maria\t\t\t      Cebu\t\t9171234567" +
                       go_on_text + "\f" + closing,
                   maria + "junk\n"},
                  screen::menu);
  EXPECT_EQ(errors(), "quendavor: record.dat line 2 is damaged; skipped\n");
}

// An account whose name would retitle the clerk's window and whose address would clear the
// screen and turn it red.
const std::string hostile =
    "105 \x1b]0;pwned\x07 1/1/1990 30 \x1b[2J\x1b[31m 4471209 9170000000.000000 saving "
    "10.000000 1/1/2020\n";

TEST_F(ViewListTest, StoredTextThatWouldDriveATerminalIsShownSafeThereAndAsStoredElsewhere) {
  auto listed = [](const std::string& name, const std::string& address) {
    return "\f\nACC. NO.\tNAME\t\t\tADDRESS\t\t\tPHONE\n\n   105\t " + name + "\t\t\t " + address +
           "\t\t9170000000" + go_on_text + "\f" + closing;
  };
  expect_dialogue(
      {"through a pipe", hostile, "0", listed("\x1b]0;pwned\x07", "\x1b[2J\x1b[31m"), hostile},
      screen::view_list);
  // Each control byte becomes one question mark, so the padding is the same in both runs. The file
  // must keep the raw bytes either way.
  mode_ = {.utf8 = true, .safe_text = true};
  expect_dialogue({"on a terminal", hostile, "0", listed("?]0;pwned?", "?[2J?[31m"), hostile},
                  screen::view_list);
}

// Lines of record.dat whose listed fields are near the texts the list copies as they stand:
// account numbers with leading zeros, "-0", "+5" and long digit runs; phones of whole numbers
// with six zero decimals or nearly, with signs and leading zeros, exponents, hex floats, inf and
// nan in their spellings, halves and long digit runs; words short, long, and holding bytes a
// terminal would act on. Now and then a line is damaged, blank, or ends in blanks or a CR.
class list_line_maker {
 public:
  explicit list_line_maker(std::uint64_t seed) : random_(seed) {}

  std::string line() {
    if (one_in(40)) return pick({"junk\n", "\n", "  \n", "-\n"});
    std::string text = acc_no() + " " + word() + " " + date() + " " + integer() + " " + word() +
                       " " + word() + " " + phone() + " " + word() + " " + balance() + " " + date();
    if (one_in(25)) text += pick({" ", "\r", "  \r"});
    return text + "\n";
  }

 private:
  bool one_in(unsigned n) { return random_() % n == 0; }
  std::string pick(std::initializer_list<const char*> choices) {
    return *(choices.begin() + random_() % choices.size());
  }
  std::string digits(std::size_t n) {
    std::string d;
    for (std::size_t i = 0; i < n; ++i) d += static_cast<char>('0' + random_() % 10);
    return d;
  }
  std::string integer() {
    if (one_in(10)) return pick({"0", "-0", "007", "+5", "-7", "00000000000000000000000042"});
    return std::to_string(random_() % 100);
  }
  std::string acc_no() {
    if (one_in(5)) {
      return pick({"0", "-0", "007", "+5", "-7", "-07", "+0", "2147483647", "-2147483648",
                   "0002147483647", "00000000000000000000000000000000000000000000000000001"});
    }
    return (one_in(10) ? "-" : "") + std::to_string(1 + random_() % (one_in(2) ? 999999 : 99));
  }
  std::string word() {
    if (one_in(15)) {
      return pick({"a", "Maximiliana-Concepcion", "0123456789abcdefg", "\x1b]0;x\x07", "\x7f",
                   "caf\xc3\xa9", "\xc2\x85", "\xff\xfe", "1.000000", "-", "/"});
    }
    std::string w;
    for (std::size_t n = 1 + random_() % (one_in(4) ? 20 : 11); n > 0; --n) {
      w += static_cast<char>('a' + random_() % 26);
    }
    return w;
  }
  std::string date() {
    return one_in(20) ? pick({"01/02/2003", "+1/-2/3", "1/2/0"}) : "12/25/2021";
  }
  std::string phone() {
    if (one_in(3)) {
      return pick({"9171234567.000000",
                   "9171234567.0000001",
                   "9171234567.000001",
                   "9171234567.0000000",
                   "9171234567.0",
                   "9171234567.",
                   "9171234567",
                   "0.000000",
                   "-0.000000",
                   "-5.000000",
                   "00.000000",
                   "09171234567.000000",
                   "+9171234567.000000",
                   "-09171234567.000000",
                   "9.171234567e9",
                   "9171234567E0",
                   "0x1p33",
                   "0X2.2P32",
                   "inf",
                   "-inf",
                   "INFINITY",
                   "nan",
                   "-nan",
                   "NaN",
                   "1e300",
                   "-1e-300",
                   "12.5",
                   "13.5",
                   "0.5",
                   "-0.5",
                   "2.4999999999999996",
                   "999999999999999.000000",
                   "1000000000000000.000000",
                   "9007199254740993.000000",
                   "123456789012345678901234567890.000000",
                   "1000000000000000000000000000000000000000000000000000000000000.5",
                   "0.000000000000000000000000000000000000000000000000000000000001"});
    }
    std::string whole = std::to_string(9170000000 + random_() % 90000000);
    if (one_in(4)) whole = digits(1 + random_() % 15);
    if (one_in(8)) whole = (one_in(2) ? "-" : "") + whole;
    return whole + "." + (one_in(5) ? digits(1 + random_() % 8) : "000000");
  }
  std::string balance() { return one_in(10) ? pick({"1e3", "-0.5", "+2.25", "inf"}) : "5.000000"; }

  std::mt19937_64 random_;
};

struct generated_list {
  std::string file;
  std::string shown;                 // the list's lines, as printf writes them of what glibc reads
  std::vector<std::string> sources;  // the line of record.dat each listed line comes of
  std::string warnings;              // of the damaged lines, on standard error
};

// count lines, and what the list shows of them: each line that glibc's formatted input reads
// as one whole record is listed by printf of the values glibc read, its words as display
// shows them; any other line is left out of the file.
generated_list generated_lines(std::uint64_t seed, int count, text_display display) {
  list_line_maker maker(seed);
  generated_list list;
  long lines = 0;
  for (int i = 0; i < count; ++i) {
    std::string line = maker.line();
    std::size_t end = line.find_last_not_of(" \r\n");
    if (end == std::string::npos || line == "junk\n" || line == "-\n") {
      list.file += line;  // white space, or damaged at its first byte
      ++lines;
      if (end != std::string::npos) {
        list.warnings +=
            "quendavor: record.dat line " + std::to_string(lines) + " is damaged; skipped\n";
      }
      continue;
    }
    glibc_reading g;
    read_as_glibc(line, g);
    if (!g.complete || mended(line, g) || static_cast<std::size_t>(g.ends[13]) != end + 1) {
      continue;
    }
    list.file += line;
    ++lines;
    std::string name_room, address_room;
    std::string name(shown_text(g.words[0], display, name_room));
    std::string address(shown_text(g.words[1], display, address_room));
    char listed[2048];
    int size = std::snprintf(listed, sizeof listed, "\n%6d\t %10s\t\t\t%10s\t\t%.0lf", g.ints[0],
                             name.c_str(), address.c_str(), g.phone);
    list.shown.append(listed, static_cast<std::size_t>(size));
    list.sources.push_back(line);
  }
  return list;
}

// The heading of the list, when the session starts at the list.
const std::string list_heading = "\f\nACC. NO.\tNAME\t\t\tADDRESS\t\t\tPHONE\n";

// Where got differs from the list expected, the first listed line that differs and the line of
// record.dat it comes of; "" when they are the same.
std::string first_difference(const std::string& got, const std::string& expected,
                             const generated_list& list) {
  if (got == expected) return "";
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  std::size_t body = list_heading.size();
  auto listed = static_cast<std::size_t>(
      std::count(expected.begin() + static_cast<std::ptrdiff_t>(std::min(body, at)),
                 expected.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  std::size_t from = at < 40 ? 0 : at - 40;
  return "at byte " + std::to_string(at) + ": got \"" + got.substr(from, 80) + "\", expected \"" +
         expected.substr(from, 80) + "\", near the line " +
         (listed > 0 && listed <= list.sources.size() ? list.sources[listed - 1] : "");
}

// Every listed field copied where its text is already the printed form, converted where not:
// the same bytes as printf of what glibc reads, on both stores.
TEST_F(ViewListTest, GeneratedLinesAreListedAsPrintfWritesWhatGlibcReads) {
  generated_list list = generated_lines(20261224, 1500, {});
  expect_dialogue({"generated lines", list.file, "6 0",
                   main_menu + heading + list.shown + go_on_text + "\f" + closing, list.file},
                  screen::menu);
  if (!on_database()) {
    EXPECT_EQ(errors(), list.warnings);
  }
}

// The same in every way the file is read (alone, or ahead by threads in pieces of several
// sizes, which write the lines there), through a pipe and on a terminal.
TEST_F(ViewListFileStoreTest, GeneratedLinesAreListedAsPrintfWritesWhatGlibcReadsHoweverRead) {
  std::uint64_t seed = 1224;
  for (const reading_mode& mode : reading_modes({64, 4096, 65536})) {
    reading_as reading(mode);
    for (terminal_mode display :
         {terminal_mode{}, terminal_mode{.utf8 = true, .safe_text = true}}) {
      mode_ = display;
      generated_list list =
          generated_lines(++seed, 10000, {.terminal = display.safe_text, .utf8 = display.utf8});
      write_record_dat(list.file);
      std::string expected = list_heading + list.shown + go_on_text + "\f" + closing;
      std::string how = mode.name() + (display.safe_text ? ", on a terminal" : ", through a pipe");
      ASSERT_EQ(first_difference(run_session_from(screen::view_list, "0"), expected, list), "")
          << how;
      ASSERT_EQ(errors(), list.warnings) << how;
    }
  }
}

}  // namespace
}  // namespace quendavor::testing
