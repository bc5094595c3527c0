// Scanning, appending and rewriting record.dat: missing against unreadable files, damaged
// lines kept in place, failures that leave record.dat exactly as it was, modes, and the lock
// that makes two copies take turns.
#include "records/record_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "console/console.h"
#include "tests/dialogue.h"
#include "tests/failing_file_system.h"

namespace quendavor::testing {
namespace {

const std::string maria =
    "101 Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 saving 5000.000000 12/25/2021\n";
const std::string jose =
    "102 Jose 1/2/1985 40 Davao 1234 9181112222.000000 current -200.000000 1/5/2022\n";

class RecordFilesTest : public dialogue_test {
 protected:
  void SetUp() override {
    dialogue_test::SetUp();
    use_console(in_, out_, err_);
  }
  // Reads every record and writes each back, changed by change; returns commit's result.
  bool rewrite_all(void (*change)(account_record&) = nullptr) {
    record_rewrite file;
    if (!file.open()) return false;
    while (file.next()) {
      if (change != nullptr) change(adding);
      file.write(adding);
    }
    return file.commit();
  }
  std::string warnings() const { return err_.str(); }

  std::istringstream in_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(RecordFilesTest, AMissingFileReadsAsEmpty) {
  {
    record_scan scan;
    ASSERT_TRUE(scan.open());
    EXPECT_FALSE(scan.next());
    EXPECT_FALSE(scan.failed());
  }
  ASSERT_TRUE(rewrite_all());
  EXPECT_EQ(record_dat(), "");
  EXPECT_EQ(warnings(), "");
}

TEST_F(RecordFilesTest, AFileThatCannotBeOpenedIsNotTakenForAMissingOne) {
  write_record_dat(maria);
  failing_file_system fs(fs_call::open, 1, EACCES, true, "record.dat");
  use_file_system(&fs);
  record_scan scan;
  EXPECT_FALSE(scan.open());
  EXPECT_FALSE(rewrite_all());
  use_file_system(nullptr);
  EXPECT_EQ(record_dat(), maria);
  EXPECT_FALSE(file_exists("new.dat"));
  EXPECT_EQ(warnings(),
            "quendavor: cannot open record.dat: Permission denied; nothing was changed\n"
            "quendavor: cannot open record.dat: Permission denied; nothing was changed\n");
}

TEST_F(RecordFilesTest, AReadErrorStopsTheScanAndChangesNothing) {
  write_record_dat(maria + jose);
  failing_file_system fs(fs_call::read, 1, EIO);
  use_file_system(&fs);
  EXPECT_FALSE(rewrite_all());
  use_file_system(nullptr);
  EXPECT_EQ(record_dat(), maria + jose);
  EXPECT_FALSE(file_exists("new.dat"));
  EXPECT_EQ(warnings(),
            "quendavor: cannot read record.dat: Input/output error; nothing was changed\n");
}

TEST_F(RecordFilesTest, ARewriteKeepsDamagedLinesInPlaceAndTidiesTheRest) {
  write_record_dat("\r\n" + maria.substr(0, maria.size() - 1) + "\r\n\n%% not a record\n" +
                   "102 Jose 1/2/1985 40 Davao 1234 9181112222 current -200 1/5/2022");
  ASSERT_TRUE(rewrite_all());
  EXPECT_EQ(record_dat(), maria + "%% not a record\n" + jose);
  EXPECT_EQ(warnings(), "quendavor: record.dat line 4 is damaged; kept as it is\n");
}

TEST_F(RecordFilesTest, AScanSkipsDamagedLinesWithAWarning) {
  write_record_dat(maria + "garbage\n" + jose);
  record_scan scan;
  ASSERT_TRUE(scan.open());
  std::vector<int> numbers;
  while (scan.next()) numbers.push_back(adding.acc_no);
  EXPECT_EQ(numbers, (std::vector<int>{101, 102}));
  EXPECT_EQ(warnings(), "quendavor: record.dat line 2 is damaged; skipped\n");
}

TEST_F(RecordFilesTest, ARewriteKeepsTheFileModeAndANewFileIsPrivate) {
  write_record_dat(maria);
  chmod("record.dat", 0640);
  ASSERT_TRUE(rewrite_all());
  struct stat info {};
  stat("record.dat", &info);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  unlink("record.dat");
  record_append append;
  ASSERT_TRUE(append.open());
  account_record r = record_of(jose);
  ASSERT_TRUE(append.append(r));
  stat("record.dat", &info);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(RecordFilesTest, ALinkNamedNewDatIsNotFollowed) {
  write_record_dat(maria);
  write_file("target", "keep me");
  ASSERT_EQ(symlink("target", "new.dat"), 0);
  ASSERT_TRUE(rewrite_all());
  EXPECT_EQ(read_file("target"), "keep me");
  EXPECT_EQ(record_dat(), maria);
}

TEST_F(RecordFilesTest, AppendingNeverJoinsALastLineThatLacksItsNewline) {
  write_record_dat(maria.substr(0, maria.size() - 1));
  record_append append;
  ASSERT_TRUE(append.open());
  EXPECT_FALSE(append.find(102));
  ASSERT_TRUE(append.append(record_of(jose)));
  append.close();
  EXPECT_EQ(record_dat(), maria + jose);
}

struct failure_case {
  fs_call call;
  int error;
  bool every_later;
};

const failure_case rewrite_failures[] = {
    {fs_call::write, ENOSPC, false}, {fs_call::write, ENOSPC, true},
    {fs_call::fsync, EIO, false},    {fs_call::fsync, EIO, true},
    {fs_call::fchmod, EPERM, false}, {fs_call::close, EIO, false},
    {fs_call::close, EIO, true},     {fs_call::rename, EIO, false},
    {fs_call::rename, EXDEV, true},
};

TEST_F(RecordFilesTest, AFailedRewriteLeavesRecordDatAsItWas) {
  const std::string before = maria + "garbage\n" + jose;
  for (const failure_case& c : rewrite_failures) {
    write_record_dat(before);
    err_.str("");
    failing_file_system fs(c.call, 1, c.error, c.every_later);
    use_file_system(&fs);
    bool saved = rewrite_all([](account_record& r) { r.amount += 1; });
    use_file_system(nullptr);
    std::string which = std::string(name_of(c.call)) + (c.every_later ? " always" : " once");
    EXPECT_FALSE(saved) << which;
    EXPECT_EQ(record_dat(), before) << which;
    EXPECT_FALSE(file_exists("new.dat")) << which;
    EXPECT_NE(warnings().find("quendavor: the change was not saved: "), std::string::npos)
        << which << ": " << warnings();
    EXPECT_NE(warnings().find("; record.dat is unchanged\n"), std::string::npos) << which;
  }
}

TEST_F(RecordFilesTest, AFailedAppendTakesBackItsPartialLine) {
  const std::string before = maria.substr(0, maria.size() - 1);
  for (const failure_case& c :
       {failure_case{fs_call::write, ENOSPC, false}, failure_case{fs_call::fsync, EIO, false}}) {
    write_record_dat(before);
    err_.str("");
    record_append append;
    failing_file_system fs(c.call, 1, c.error);
    use_file_system(&fs);
    ASSERT_TRUE(append.open());
    EXPECT_FALSE(append.append(record_of(jose))) << name_of(c.call);
    append.close();
    use_file_system(nullptr);
    EXPECT_EQ(record_dat(), before) << name_of(c.call);
    EXPECT_NE(warnings().find("the account was not saved"), std::string::npos) << warnings();
  }
}

TEST_F(RecordFilesTest, AFailedAppendToNoFileLeavesNoFile) {
  record_append append;
  failing_file_system fs(fs_call::write, 1, ENOSPC);
  use_file_system(&fs);
  ASSERT_TRUE(append.open());
  account_record r = record_of(jose);
  EXPECT_FALSE(append.append(r));
  append.close();
  use_file_system(nullptr);
  EXPECT_EQ(record_dat(), std::nullopt);
}

// Waits until path holds text, for at most ten seconds.
bool wait_for_text(const std::string& path, const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    if (read_file(path).value_or("").find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Runs body in a child process whose standard error goes to err_path; returns its pid.
template <typename Body>
pid_t in_child(const std::string& err_path, Body body) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  std::ofstream err(err_path);
  std::istringstream in;
  std::ostringstream out;
  use_console(in, out, err);
  body();
  err.flush();
  _exit(0);
}

TEST_F(RecordFilesTest, ASecondCopyWaitsForTheFirstAndNoChangeIsLost) {
  write_record_dat(maria);
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t first = in_child("first.err", [&] {
    record_rewrite file;
    file.open();
    *console.err << "locked" << std::flush;
    char byte;
    ssize_t ignored = read(go[0], &byte, 1);  // holds the lock until told to go on
    (void)ignored;
    while (file.next()) {
      adding.amount += 1;
      file.write(adding);
    }
    file.commit();
  });
  ASSERT_TRUE(wait_for_text("first.err", "locked"));
  pid_t second = in_child("second.err", [&] {
    record_rewrite file;
    file.open();
    while (file.next()) {
      adding.amount += 10;
      file.write(adding);
    }
    file.commit();
  });
  EXPECT_TRUE(wait_for_text("second.err", "another copy of the program is using record.dat"));
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = 0;
  waitpid(first, &status, 0);
  waitpid(second, &status, 0);
  EXPECT_EQ(
      record_dat(),
      "101 Maria 3/14/1990 31 Cebu 4471209 9171234567.000000 saving 5011.000000 12/25/2021\n");
  EXPECT_EQ(read_file("first.err"), "locked");
  EXPECT_EQ(read_file("second.err"),
            "quendavor: another copy of the program is using record.dat in this folder; waiting "
            "for it\n");
}

}  // namespace
}  // namespace quendavor::testing
