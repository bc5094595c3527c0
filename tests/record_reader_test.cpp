// Reading record.dat: the fields as the reading format takes them, white space of any kind,
// and damaged text kept apart in its place, whatever the buffer size.
#include "records/record_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tests/reading_modes.h"
#include "tests/test_files.h"

namespace quendavor::testing {
namespace {

// The sample accounts without their newlines.
const std::string maria_line = without_newline(maria);
// The rows of reader_cases are built from this line and maria_line, so both must be defined above
// that table: globals of one file are set up in the order of their definitions.
const std::string jose_line = without_newline(jose);

// Each good record as "R<acc_no>@<line>", each damaged stretch as "D<line>:<text>".
class event_log : public damaged_text_sink {
 public:
  void damaged(std::string_view text, long line, bool first) override {
    if (first) events.push_back("D" + std::to_string(line) + ":");
    events.back() += text;
  }
  std::vector<std::string> events;
};

// Damage is logged while next() runs and a record once it has returned, so one list holds both in
// file order.
std::vector<std::string> read_all(const std::string& content, std::size_t buffer_size,
                                  bool* error = nullptr) {
  std::string folder = make_temporary_folder();
  std::string path = folder + "/record.dat";
  write_file(path, content);
  int fd = ::open(path.c_str(), O_RDONLY);
  event_log log;
  record_reader reader(fd, &log, -1, buffer_size);
  parsed_record record;
  record_reader::result r;
  while ((r = reader.next(record)) == record_reader::result::record) {
    log.events.push_back("R" + std::to_string(record.values.acc_no) + "@" +
                         std::to_string(reader.record_line()));
  }
  if (error != nullptr) *error = r == record_reader::result::error;
  ::close(fd);
  std::filesystem::remove_all(folder);
  return log.events;
}

TEST(RecordReader, ReadsEveryField) {
  std::string folder = make_temporary_folder();
  write_file(folder + "/r", maria_line + "\n");
  int fd = ::open((folder + "/r").c_str(), O_RDONLY);
  record_reader reader(fd, nullptr);
  parsed_record parsed;
  ASSERT_EQ(reader.next(parsed), record_reader::result::record);
  account_record r;
  store_record(parsed, r);
  EXPECT_EQ(r.acc_no, 101);
  EXPECT_EQ(r.name, "Maria");
  // The outer parentheses are needed: without them the macro would take the commas inside the
  // braces as ends of its arguments.
  EXPECT_EQ((std::vector<int>{r.dob.month, r.dob.day, r.dob.year}),
            (std::vector<int>{3, 14, 1990}));
  EXPECT_EQ(r.age, 31);
  EXPECT_EQ(r.address, "Cebu");
  EXPECT_EQ(r.citizenship_no, "4471209");
  // Too long for single precision, whose values near 9.17e9 lie 1024 apart, so this holds only if
  // the phone is kept in a wider type.
  EXPECT_EQ(r.phone, 9171234567.0);
  EXPECT_EQ(r.account_type, "saving");
  EXPECT_EQ(r.amount, 5000.0f);
  EXPECT_EQ((std::vector<int>{r.deposit_date.month, r.deposit_date.day, r.deposit_date.year}),
            (std::vector<int>{12, 25, 2021}));
  // The text stops at the last digit of the year. The newline after it is no part of the record,
  // and the reader tells of it through ends_with_newline().
  EXPECT_EQ(parsed.text, maria_line);
  // A field gives the characters as they stand in the file, with their zeros, not the value 5000
  // printed anew.
  EXPECT_EQ(parsed.field(field_amount), "5000.000000");
  EXPECT_TRUE(reader.ends_with_newline());
  EXPECT_EQ(reader.next(parsed), record_reader::result::end);
  ::close(fd);
  std::filesystem::remove_all(folder);
}

// The events are written as event_log writes them, with lines counted from 1; the name only tells
// which row failed.
struct reader_case {
  const char* name;
  std::string content;
  std::vector<std::string> events;
};

const reader_case reader_cases[] = {
    {"two lines", maria_line + "\n" + jose_line + "\n", {"R101@1", "R102@2"}},
    {"no final newline", maria_line + "\n" + jose_line, {"R101@1", "R102@2"}},
    {"a blank before the first record", " " + maria_line + "\n" + jose_line, {"R101@1", "R102@2"}},
    {"CRLF and blank lines",
     "\r\n" + maria_line + "\r\n\r\n\n" + jose_line + "\r\n",
     {"R101@2", "R102@5"}},
    {"a record spread over lines, and two on one line",
     "101 Maria\n3/14/1990 31 Cebu 4471209\n9171234567 saving 5000 12/25/2021 " + jose_line,
     {"R101@1", "R102@3"}},
    {"numbers in other forms", "+7 N 03/+4/-5 0031 A C 1e3 T .5E1 1/2/3", {"R7@1"}},
    {"a damaged line between two good ones",
     maria_line + "\nnot a record\n" + jose_line + "\n",
     {"R101@1", "D2:not a record\n", "R102@3"}},
    {"junk after a record on its line",
     maria_line + " junk\n" + jose_line,
     {"R101@1", "D1: junk\n", "R102@2"}},
    {"blank lines before damage are dropped, blanks on its line kept",
     "\n\n  bad\n" + maria_line,
     {"D3:  bad\n", "R101@4"}},
    {"a record cut short at the end of the file",
     maria_line + "\n101 Maria 3/14",
     {"R101@1", "D2:101 Maria 3/14"}},
    {"a record that fails on a later line damages only its first",
     "101 Maria\n" + jose_line + "\n",
     {"D1:101 Maria\n", "R102@2"}},
    {"an account number beyond 32 bits",
     "99999999999" + maria_line.substr(3) + "\n" + jose_line,
     {"D1:99999999999" + maria_line.substr(3) + "\n", "R102@2"}},
    {"a date without its slashes",
     "101 Maria 3-14-1990 31 Cebu 1 1 saving 1 1/1/1\n" + jose_line,
     {"D1:101 Maria 3-14-1990 31 Cebu 1 1 saving 1 1/1/1\n", "R102@2"}},
    {"inf, -nan and hex floats, as earlier programs wrote them, are read",
     "101 Maria 3/14/1990 31 Cebu 1 0x1p3 saving inf 1/1/1\n"
     "102 Jose 1/2/1985 40 Davao 1 -Infinity current -nan 1/5/2022\n",
     {"R101@1", "R102@2"}},
    {"a balance too large for single precision",
     "5 N 1/1/1 1 A C 1 T 1e39 1/1/1\n",
     {"D1:5 N 1/1/1 1 A C 1 T 1e39 1/1/1\n"}},
    {"a balance of 39 whole digits past the largest float, in the usual form",
     "5 N 1/1/1 1 A C 1.000000 T 340282356779733661637539395458142568448.5 1/1/1\n" + jose_line,
     {"D1:5 N 1/1/1 1 A C 1.000000 T 340282356779733661637539395458142568448.5 1/1/1\n", "R102@2"}},
    {"the same, negative",
     "5 N 1/1/1 1 A C 1.000000 T -340282356779733661637539395458142568448.00001 1/1/1\n",
     {"D1:5 N 1/1/1 1 A C 1.000000 T -340282356779733661637539395458142568448.00001 1/1/1\n"}},
    {"a date cut short at a line end never takes the next line for its year",
     "5 N 1/1/1 1 A C 1 T 1 12/25/\n" + jose_line,
     {"D1:5 N 1/1/1 1 A C 1 T 1 12/25/\n", "R102@2"}},
    {"blanks after a date's slash on its line are read as the C library reads them",
     "5 N 1/ 1/\t1 1 A C 1 T 1 12/ 25/2021\n",
     {"R5@1"}},
    {"a word past 64 KiB makes its line damaged, and the next line is read",
     "5 " + std::string(70000, 'w') + " 1/1/1 1 A C 1 T 1 1/1/1\n" + jose_line,
     {"D1:5 " + std::string(70000, 'w') + " 1/1/1 1 A C 1 T 1 1/1/1\n", "R102@2"}},
    {"blanks past 64 KiB before a record make its line damaged",
     std::string(70000, ' ') + maria_line + "\n" + jose_line,
     {"D1:" + std::string(70000, ' ') + maria_line + "\n", "R102@2"}},
    {"a number too small to keep reads as zero",
     "5 N 1/1/1 1 A C 1e-400 T 1e-50 1/1/1\n",
     {"R5@1"}},
    {"only white space", " \n\t\r\n", {}},
    {"empty", "", {}},
};

TEST(RecordReader, ReadsRecordsAndKeepsDamageApart) {
  for (const reader_case& c : reader_cases) {
    EXPECT_EQ(read_all(c.content, record_reader::default_buffer), c.events) << c.name;
  }
}

TEST(RecordReader, AnyBufferSizeReadsTheSame) {
  for (const reader_case& c : reader_cases) {
    // Maria's line is longer than 40 bytes, so no size here holds it whole. The rows with 70000
    // bytes show that the 64 KiB limit does not move with the buffer either.
    for (std::size_t size = 1; size <= 40; ++size) {
      ASSERT_EQ(read_all(c.content, size), c.events) << c.name << ", buffer " << size;
    }
  }
}

TEST(RecordReader, EveryWayOfReadingReadsTheSame) {
  for (const reading_mode& mode : reading_modes({16, 33, 64, 4096})) {
    // Must be a named variable: a temporary would put the old settings back at the end of this
    // statement, before any file is read.
    reading_as reading(mode);
    for (const reader_case& c : reader_cases) {
      ASSERT_EQ(read_all(c.content, record_reader::default_buffer), c.events)
          << c.name << ", " << mode.name();
      // Seven bytes is less than the smallest piece, 16, so a small buffer is tried together with
      // each way of reading.
      ASSERT_EQ(read_all(c.content, 7), c.events) << c.name << ", buffer 7, " << mode.name();
    }
  }
}

// The file put together again from what the reader hands on: each record's text, the damaged
// text and the white space between them, in the order they come.
std::string rebuilt(const std::string& content, std::size_t buffer_size) {
  // One object serves as both sinks, so damaged text and blanks land in one string in the order of
  // the calls.
  class every_byte : public damaged_text_sink, public white_space_sink {
   public:
    void damaged(std::string_view text, long, bool) override { bytes += text; }
    void white_space(std::string_view blanks) override { bytes += blanks; }
    std::string bytes;
  } log;
  std::string folder = make_temporary_folder();
  write_file(folder + "/record.dat", content);
  int fd = ::open((folder + "/record.dat").c_str(), O_RDONLY);
  record_reader reader(fd, &log, -1, buffer_size);
  // Set before the first next(), or the blanks at the head of the file would be missing from the
  // result.
  reader.white_space(&log);
  parsed_record record;
  while (reader.next(record) == record_reader::result::record) log.bytes += record.text;
  ::close(fd);
  std::filesystem::remove_all(folder);
  return log.bytes;
}

// This finds bytes lost or handed on twice that the events cannot show: for "\n\n  bad\n" the
// event is only "D3:  bad\n", while the two newlines before it must come through the white space
// sink.
TEST(RecordReader, RecordsDamagedTextAndWhiteSpaceHandOnEveryByteInEveryWayOfReading) {
  for (const reading_mode& mode : reading_modes({16, 33, 64, 4096})) {
    reading_as reading(mode);
    for (const reader_case& c : reader_cases) {
      // The 7 is given its type because both items of the list must have the same one.
      for (std::size_t buffer : {record_reader::default_buffer, std::size_t{7}}) {
        ASSERT_EQ(rebuilt(c.content, buffer), c.content)
            << c.name << ", buffer " << buffer << ", " << mode.name();
      }
    }
  }
}

// The cuts fall inside numbers, words and dates, and between "\r" and "\n". Only the damaged texts
// are compared, since which records are whole changes with the length.
TEST(RecordReader, EveryTruncationOfAFileIsReadToItsEnd) {
  std::string content = maria_line + "\r\n\n" + "garbage here\n" + jose_line + " 7\n";
  for (std::size_t length = 0; length <= content.size(); ++length) {
    std::string part = content.substr(0, length);
    // Damaged text is handed on as it stands in the file, in file order.
    std::size_t searched_from = 0;
    for (const std::string& e : read_all(part, 16)) {
      if (e[0] != 'D') continue;
      // The first colon ends the line number, so colons in the text itself do no harm.
      std::string text = e.substr(e.find(':') + 1);
      std::size_t at = part.find(text, searched_from);
      ASSERT_NE(at, std::string::npos) << length << ": " << text;
      // Searching on from the end of the last match makes a text that is repeated or out of order
      // fail to be found.
      searched_from = at + text.size();
    }
  }
}

// Writes "<account number>@<line>:<text>;" of a record; with fail_in_threads, throws
// std::bad_alloc when called from a thread other than the one that made it.
class tagging_writer : public record_text_writer {
 public:
  explicit tagging_writer(bool fail_in_threads) : fail_in_threads_(fail_in_threads) {}
  field_set fields() const override { return all_fields; }
  // The 16 bytes cover what write() adds: at most 11 for a 32-bit number such as -2147483648, and
  // two for the colon and semicolon.
  std::size_t room(const parsed_record& record) const override { return record.text.size() + 16; }
  char* write(parsed_record& record, char* out) const override {
    if (fail_in_threads_ && std::this_thread::get_id() != made_in_) throw std::bad_alloc();
    // The number appears twice, as the text begins with it too: "101:101 Maria ...;".
    std::string text = std::to_string(record.values.acc_no) + ":" + std::string(record.text) + ";";
    return std::copy(text.begin(), text.end(), out);
  }

 private:
  bool fail_in_threads_;
  std::thread::id made_in_ = std::this_thread::get_id();
};

// The texts of content's records as a reader given writer hands them on, written ahead (in
// runs, or one record at a time) or, where it has none, by writer here; written_here counts
// those.
std::string texts_read(const std::string& content, const tagging_writer& writer,
                       std::size_t& written_here) {
  std::string folder = make_temporary_folder();
  write_file(folder + "/record.dat", content);
  int fd = ::open((folder + "/record.dat").c_str(), O_RDONLY);
  record_reader reader(fd, nullptr);
  reader.write_texts(&writer);
  std::string texts;
  written_here = 0;
  for (;;) {
    std::string_view run;
    std::size_t count = 0;
    // Asked before each single record, so that runs and single records join in file order; false
    // only means that no run is ready at this place, not that the file has ended.
    if (reader.next_written(run, count)) {
      texts += run;
      continue;
    }
    parsed_record record;
    if (reader.next(record) != record_reader::result::record) break;
    // The pointer is tested, not the length, to tell a text that was not written ahead from one
    // that is empty.
    if (record.written.data() != nullptr) {
      texts += record.written;
      continue;
    }
    std::string room(writer.room(record), '\0');
    // Only the bytes up to the returned end are taken. A record of 80 bytes with number 101 has
    // room for 96 but fills 85, and the zeros after them must stay out.
    texts.append(room.data(),
                 static_cast<std::size_t>(writer.write(record, room.data()) - room.data()));
    ++written_here;
  }
  ::close(fd);
  std::filesystem::remove_all(folder);
  return texts;
}

TEST(RecordReader, TextsWrittenAheadAreTheWritersOwnAndWithoutMemoryForThemWrittenAfter) {
  std::string content;
  for (int i = 1; i <= 3000; ++i) {
    content += std::to_string(i) + " Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 saving " +
               std::to_string(i) + ".5 12/25/2021\n";
    // 97, 89 and 83 are primes whose products exceed 3000, so no two of these extras follow the
    // same line.
    if (i % 97 == 0) content += "garbage here\n";
    if (i % 89 == 0) content += "\n  ";
    if (i % 83 == 0)
      content += std::to_string(i) + "  Jose 1/2/1985 40 Davao 1 9.18e9 current 1 1/5/2022\n";
  }
  tagging_writer working(false);
  std::size_t written_here = 0;
  std::string expected = texts_read(content, working, written_here);  // read alone: every one
  // There are 3000 usual records and 36 of the other form (3000 / 83), and reading alone leaves
  // all 3036 to be written here.
  ASSERT_GT(written_here, 3000u);
  for (const reading_mode& mode : reading_modes({64, 4096, 65536})) {
    reading_as reading(mode);
    ASSERT_EQ(texts_read(content, working, written_here), expected) << mode.name();
    // With pieces of 64 bytes no usual line, at least 73 long, fits in one, so no count is asked
    // for. At 4096 the roughly 240,000 bytes make about 59 pieces; the 36 unusual records and one
    // line at each edge stay well below 200.
    if (mode.piece_size >= 4096) {
      EXPECT_LT(written_here, 200u) << mode.name();  // the threads wrote the usual lines
    }
    // Made on the test's own thread, so it throws in the reader's threads but works in
    // texts_read(), which must then write what they could not, in the same order.
    tagging_writer failing(true);
    ASSERT_EQ(texts_read(content, failing, written_here), expected) << mode.name();
  }
}

}  // namespace
}  // namespace quendavor::testing
