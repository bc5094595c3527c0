// quendavor-check over small fixtures: each kind of problem found with its line, a clean file
// called clean, and the exit statuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/dialogue.h"
#include "tests/program_runner.h"

namespace quendavor::testing {
namespace {

// Runs the built quendavor-check as a separate process over record files in a temporary folder,
// and compares its exit status and printed text with what is expected. With no path it reads
// record.dat in the folder it is started in; a path given as its argument takes that file's place.
// Status 0 goes with a clean file, 1 with problems found and 2 with a file that could not be read.
// The tests share the record lines maria (account 101) and jose (102), and each works in a folder
// of its own.
const std::string check = QUENDAVOR_CHECK_BINARY;

// out is the whole of what the program prints, so a report too many fails as surely as one
// missing.
struct check_case {
  const char* name;
  std::string content;
  int status;
  std::string out;
};

const check_case check_cases[] = {
    {"clean", maria + jose, 0, "record.dat: 2 records, clean\n"},
    {"empty", "", 0, "record.dat: 0 records, clean\n"},
    {"a damaged line", maria + "junk\n" + jose, 1,
     "record.dat:2: damaged: not a record; the program skips it and a rewrite keeps it as it "
     "is\nrecord.dat: 2 records; 1 damaged lines, 0 account numbers used again, 0 words over "
     "their limits, 0 numbers and 0 lines a rewrite would write otherwise\n"},
    {"an account number used twice", maria + jose + maria, 1,
     "record.dat:3: account number 101 is used on line 1 too\nrecord.dat: 3 records; 0 damaged "
     "lines, 1 account numbers used again, 0 words over their limits, 0 numbers and 0 lines a "
     "rewrite would write otherwise\n"},
    {"words over their limits",
     "5 " + std::string(60, 'n') +
         " 1/1/1 1 A 1234567890123456 1.000000 FixedDeposit 1.000000 "
         "1/1/1\n",
     1,
     "record.dat:1: name is 60 bytes long, over its limit of 59\nrecord.dat:1: citizenship "
     "number is 16 bytes long, over its limit of 15\nrecord.dat:1: account type is 12 "
     "bytes long, over its limit of 11\nrecord.dat: 1 records; 0 damaged lines, 0 account "
     "numbers used again, 3 words over their limits, 0 numbers and 0 lines a rewrite would write "
     "otherwise\n"},
    {"numbers a rewrite would change", "05 N 1/1/1 1 A C 09171234567 T 1234567.89 1/1/1\n", 1,
     "record.dat:1: the number \"05\" is written \"5\" by a rewrite\nrecord.dat:1: the number "
     "\"09171234567\" is written \"9171234567.000000\" by a rewrite\nrecord.dat:1: the number "
     "\"1234567.89\" is written \"1234567.875000\" by a rewrite\nrecord.dat: 1 records; 0 "
     "damaged lines, 0 account numbers used again, 0 words over their limits, 3 numbers and 0 "
     "lines a rewrite would write otherwise\n"},
    {"a layout a rewrite would change",
     "101  Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 "
     "saving 5000.000000 12/25/2021\r\n",
     1,
     "record.dat:1: not laid out as the line format writes it (blanks or line ends); a rewrite "
     "writes it as one line\nrecord.dat: 1 records; 0 damaged lines, 0 account numbers used "
     "again, 0 words over their limits, 0 numbers and 1 lines a rewrite would write otherwise\n"},
};

// A damaged line whose own bytes could begin a record, then the same record in an old spelling
// near it and past the 64 KiB its record could reach: a rewrite keeps the near one as it stands
// and writes the far one anew, so only the far one is reported.
std::string near_and_far_of_damaged_text() {
  const std::string old_spelling = "0" + maria;
  std::string content = "5 N 1/1/1 1\n" + old_spelling;
  for (int n = 1000; n < 1800; ++n) {
    content += std::to_string(n) + maria.substr(3);  // 85 bytes each, canonical
  }
  return content + old_spelling;
}

TEST(CheckNearDamagedText, ARecordARewriteKeepsAsItStandsIsNotReported) {
  std::string folder = make_temporary_folder();
  write_file(folder + "/record.dat", near_and_far_of_damaged_text());
  program_result result = run_program(check, {}, folder, {}, "");
  std::filesystem::remove_all(folder);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "record.dat:1: damaged: not a record; the program skips it and a rewrite keeps it as "
            "it is\nrecord.dat:803: the number \"0101\" is written \"101\" by a "
            "rewrite\nrecord.dat:803: account number 101 is used on line 2 too\n"
            "record.dat: 802 records; 1 damaged lines, 1 account numbers used again, 0 words "
            "over their limits, 1 numbers and 0 lines a rewrite would write otherwise\n");
}

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = make_temporary_folder(); }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string folder_;
};

TEST_F(CheckTest, ReportsEachKindOfProblemWithItsLine) {
  for (const check_case& c : check_cases) {
    write_file(folder_ + "/record.dat", c.content);
    program_result result = run_program(check, {}, folder_, {}, "");
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.out, c.out) << c.name;
    // The file must be byte for byte as written, in the cases with problems too.
    EXPECT_EQ(read_file(folder_ + "/record.dat"), c.content) << c.name << ": it never writes";
  }
}

TEST_F(CheckTest, EveryDamagedLineOfAHostileFileIsNamed) {
  write_file(folder_ + "/record.dat", hostile_record_dat());
  program_result result = run_program(check, {}, folder_, {}, "");
  EXPECT_EQ(result.status, 1);
  for (int line : {2, 3, 4, 5, 9}) {
    EXPECT_NE(result.out.find("record.dat:" + std::to_string(line) + ": damaged"),
              std::string::npos)
        << line;
  }
  // The total equals the five lines looked for above, so no sixth line is taken for damaged.
  EXPECT_NE(result.out.find("record.dat: 4 records; 5 damaged lines"), std::string::npos)
      << result.out;
}

TEST_F(CheckTest, RepeatedNumbersInAFileTooLargeForOneTableAreFoundInPasses) {
  std::string many;
  for (int n = 1; n <= 150000; ++n) {
    int number = n == 140000 ? 7 : n == 149999 ? 65537 : n;  // 7 and 65537 used twice
    many += std::to_string(number) + " N 1/1/1 1 A C 1.000000 T 1.000000 1/1/1\n";
  }
  write_file(folder_ + "/record.dat", many);
  program_result result = run_program(check, {}, folder_, {}, "");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "record.dat:140000: account number 7 is used on line 7 too\n"
            "record.dat:149999: account number 65537 is used on line 65537 too\n"
            "record.dat: 150000 records; 0 damaged lines, 2 account numbers used again, 0 words "
            "over their limits, 0 numbers and 0 lines a rewrite would write otherwise\n");
}

// Opening a FIFO for reading normally waits for a writer, and /dev/zero has no end, so a program
// that simply read either would hang this test. The link points at a record.dat that is not there:
// the expected reason shows that the link itself is looked at, not its target.
TEST_F(CheckTest, WhatIsNoRegularFileIsStatusTwoAndNeverWaitedOn) {
  ASSERT_EQ(mkfifo((folder_ + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("record.dat", (folder_ + "/link").c_str()), 0);
  const std::pair<std::string, std::string> cases[] = {
      {folder_ + "/fifo", "it is a FIFO, not a regular file"},
      {"/dev/zero", "it is a device, not a regular file"},
      {folder_ + "/link", "it is a symbolic link, not a regular file"},
  };
  for (const auto& [path, why] : cases) {
    program_result result = run_program(check, {path}, folder_, {}, "");
    EXPECT_EQ(result.status, 2) << path;
    EXPECT_EQ(result.err, "quendavor-check: cannot read " + path + ": " + why + "\n");
  }
}

// The new folder holds no record.dat, so the first run fails on a missing file. For the folder
// given as a path only the status is held to, not the wording.
TEST_F(CheckTest, AFileThatCannotBeReadIsStatusTwo) {
  program_result result = run_program(check, {}, folder_, {}, "");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "quendavor-check: cannot read record.dat: No such file or directory\n");
  result = run_program(check, {folder_}, folder_, {}, "");  // a folder, not a file
  EXPECT_EQ(result.status, 2);
}

// Started in / so that the file is found by its path alone; the report names it by the path as
// given.
TEST_F(CheckTest, AGivenPathIsChecked) {
  write_file(folder_ + "/other.dat", maria);
  program_result result = run_program(check, {folder_ + "/other.dat"}, "/", {}, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, folder_ + "/other.dat: 1 records, clean\n");
}

}  // namespace
}  // namespace quendavor::testing
