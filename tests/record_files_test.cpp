// Scanning, appending and rewriting record.dat: missing against unreadable files, files that
// are no regular file, damaged lines kept in place, failures that leave record.dat exactly as
// it was, modes, the check an append makes before it writes, and the lock that makes two
// copies take turns only for a pass over the file.
#include "file_store/record_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "files/durable_replace.h"
#include "files/file_system.h"
#include "records/record_line.h"
#include "records/record_parser.h"
#include "records/record_reader.h"
#include "tests/failing_file_system.h"
#include "tests/reading_modes.h"
#include "tests/test_files.h"

namespace quendavor::testing {
namespace {

// What the store said, as text a test can compare.
class heard : public store_listener {
 public:
  void damaged_line(long line, bool kept) override {
    said += "damaged " + std::to_string(line) + (kept ? " kept\n" : " skipped\n");
  }
  void waiting_for_another_copy() override { said += "waiting\n"; }
  void outside_change() override { said += "outside change\n"; }
  void folder_not_synced(const store_error& err) override { said += describe(err) + "\n"; }
  std::string said;
};

// Each test gets a new fixture, with its own folder and listener. A store_error tests true when
// there is an error, so EXPECT_FALSE and ASSERT_FALSE on one ask for success.
class RecordFilesTest : public ::testing::Test {
 protected:
  // The file system and the journal outlive the fixture, so they are set before each test and
  // again after it. TearDown also runs when a failed ASSERT leaves a test early, so the next one
  // never meets its failing_file_system.
  void SetUp() override {
    use_file_system(nullptr);
    use_journal(false);
  }
  void TearDown() override {
    use_file_system(nullptr);
    use_journal(true);
  }
  reading_as reading_{reading_mode_from_environment()};  // as QUENDAVOR_TEST_READING asks
  // Writes every record anew, unchanged.
  store_error rewrite_all() {
    record_rewrite file(&listener_);
    if (store_error err = file.open()) return err;
    // Without a find before it, commit has the whole file still to pass over, and no balance
    // changes on the way.
    return file.commit(nullptr);
  }
  std::vector<int> scanned() {
    record_scan scan(&listener_);
    EXPECT_FALSE(scan.open());
    std::vector<int> numbers;
    account_record r;
    while (scan.next(r)) numbers.push_back(r.acc_no);
    return numbers;
  }
  std::optional<std::string> record_dat() const { return read_file("record.dat"); }
  bool exists(const char* name) const { return access(name, F_OK) == 0; }

  in_temporary_folder folder_;
  heard listener_;
};

// Adds one to the balance of each record of account acc_no, through a rewrite.
store_error add_one_to(int acc_no, store_listener* listener) {
  record_rewrite file(listener);
  if (store_error err = file.open()) return err;
  account_record r;
  // find goes on from where the last one stopped and returns false once no record of acc_no is
  // left, so one pass changes them all. For a number no record has, the file is still rewritten,
  // with no balance changed.
  while (file.find(acc_no, r)) {
    r.amount += 1;
    file.write(r);
  }
  return file.commit(nullptr);
}

TEST_F(RecordFilesTest, AMissingFileReadsAsEmptyAndARewriteLeavesAnEmptyOne) {
  EXPECT_EQ(scanned(), std::vector<int>{});
  // The rewrite finds nothing to read and still puts a file in place, so record_dat() is empty
  // text and no longer nullopt.
  EXPECT_FALSE(rewrite_all());
  EXPECT_EQ(record_dat(), "");
  EXPECT_EQ(listener_.said, "");
}

TEST_F(RecordFilesTest, AFileThatCannotBeOpenedIsNotTakenForAMissingOne) {
  write_file("record.dat", maria);
  // The true makes later opens of record.dat fail too, since the scan and the rewrite each open
  // it. Were EACCES taken for a missing file, the rewrite would put an empty one over the account.
  failing_file_system fs(fs_call::open, 1, EACCES, true, "record.dat");
  use_file_system(&fs);
  record_scan scan;
  EXPECT_EQ(describe(scan.open()), "cannot open record.dat: Permission denied");
  EXPECT_EQ(describe(rewrite_all()), "cannot open record.dat: Permission denied");
  use_file_system(nullptr);
  EXPECT_EQ(record_dat(), maria);
  EXPECT_FALSE(exists("new.dat"));
}

// A FIFO opened for reading waits for a writer and /dev/zero never ends, so a store that opened
// first and asked later could hang here. Each way in has to give the same answer: scan, check,
// rewrite and append.
TEST_F(RecordFilesTest, WhatIsNoRegularFileIsRefusedForWhatItIsAndNeverWaitedOn) {
  struct kind_case {
    const char* name;
    void (*make)();
    const char* said;
  };
  const kind_case cases[] = {
      {"a link", [] { write_file("elsewhere", maria), symlink("elsewhere", "record.dat"); },
       "record.dat is a symbolic link, not a regular file"},
      {"a dangling link", [] { symlink("nowhere", "record.dat"); },
       "record.dat is a symbolic link, not a regular file"},
      {"a folder", [] { mkdir("record.dat", 0700); }, "record.dat is a folder, not a regular file"},
      {"a FIFO", [] { mkfifo("record.dat", 0600); }, "record.dat is a FIFO, not a regular file"},
      {"a device, through a link", [] { symlink("/dev/zero", "record.dat"); },
       "record.dat is a symbolic link, not a regular file"},
  };
  for (const kind_case& c : cases) {
    c.make();
    record_scan scan;
    EXPECT_EQ(describe(scan.open()), c.said) << c.name;
    EXPECT_EQ(describe(check_can_change(false)), c.said) << c.name;
    EXPECT_EQ(describe(rewrite_all()), c.said) << c.name;
    record_append append;
    EXPECT_EQ(describe(append.open()), c.said) << c.name;
    EXPECT_FALSE(exists("new.dat")) << c.name;
    // rmdir takes away the folder and unlink the links and the FIFO. The call that does not fit
    // fails and changes nothing, so each case begins without a record.dat.
    rmdir("record.dat");
    unlink("record.dat");
    unlink("elsewhere");
  }
  EXPECT_EQ(read_file("elsewhere"), std::nullopt);
}

TEST_F(RecordFilesTest, AChangeKnowsAtItsStartWhetherItCan) {
  EXPECT_FALSE(check_can_change(true));
  // This failure is for the working directory, not the file: a rewrite makes new.dat there and
  // renames it, so being allowed to write record.dat would not be enough.
  failing_file_system folder(fs_call::access, 1, EACCES, false, ".");
  use_file_system(&folder);
  EXPECT_EQ(describe(check_can_change(false)),
            "cannot change files in the working directory: Permission denied");
  write_file("record.dat", maria);
  // This failure comes only once. Had the check with false asked about record.dat, it would have
  // used the failure up and the check with true would pass, so the pair also shows that the first
  // does not ask.
  failing_file_system file(fs_call::access, 1, EROFS, false, "record.dat");
  use_file_system(&file);
  EXPECT_FALSE(check_can_change(false));  // a rewrite only renames over record.dat
  EXPECT_EQ(describe(check_can_change(true)), "cannot write record.dat: Read-only file system");
}

TEST_F(RecordFilesTest, AReadErrorStopsThePassAndChangesNothing) {
  write_file("record.dat", maria + jose);
  failing_file_system fs(fs_call::read, 1, EIO);
  use_file_system(&fs);
  EXPECT_EQ(describe(rewrite_all()), "cannot read record.dat: Input/output error");
  use_file_system(nullptr);
  EXPECT_EQ(record_dat(), maria + jose);
  EXPECT_FALSE(exists("new.dat"));
}

// A file large enough to be read ahead in many pieces: accounts 1 to count, a damaged line and
// a line in another form among them.
std::string many_accounts(int count) {
  std::string file;
  account_record r = record_of(maria);
  for (int n = 1; n <= count; ++n) {
    r.acc_no = n;
    r.amount = static_cast<float>(n) / 4;
    append_record_line(file, r);
    if (n == count / 2) file += "damaged here\n  " + without_newline(jose) + "\r\n";
    if (n == count / 3) file += "7 N 1/1/1 1 A C 9181112222.0 T 0.1 07/1/1\n";  // written anew
  }
  return file;
}

TEST_F(RecordFilesTest, APassReadAheadAndLeftEarlyStopsItsThreadsAndChangesNothing) {
  std::string file = many_accounts(30000);
  write_file("record.dat", file);
  // Replaces the fixture's reading mode until the test ends, when its destructor puts that mode
  // back. The file is many pieces of 65536 bytes long, so a pass left after two records leaves
  // most of it unread.
  reading_as ahead({.piece_size = 64 * 1024});
  for (int taken = 0; taken < 3; ++taken) {  // left after no record, one, and two
    record_scan scan(&listener_);
    ASSERT_FALSE(scan.open());
    account_record r;
    for (int i = 0; i < taken; ++i) ASSERT_TRUE(scan.next(r));
  }
  {
    record_rewrite refused(&listener_);  // a change refused after its first record
    ASSERT_FALSE(refused.open());
    account_record r;
    ASSERT_TRUE(refused.find(1, r));
    r.amount += 1;
    refused.write(r);
  }
  {
    record_rewrite failed(&listener_);  // a read that fails far into the file
    // open succeeds, as only the twentieth read fails; commit, which passes over the rest of the
    // file, is where the error comes out.
    failing_file_system fs(fs_call::read, 20, EIO);
    use_file_system(&fs);
    ASSERT_FALSE(failed.open());
    EXPECT_EQ(describe(failed.commit(nullptr)), "cannot read record.dat: Input/output error");
    use_file_system(nullptr);
  }
  EXPECT_EQ(record_dat(), file);
  EXPECT_FALSE(exists("new.dat"));
  EXPECT_EQ(listener_.said, "");  // the damaged line was never reached
}

TEST_F(RecordFilesTest, ARewriteReadAheadWritesWhatItWritesReadAlone) {
  std::string file = many_accounts(30000);
  write_file("record.dat", file);
  ASSERT_FALSE(add_one_to(29999, &listener_));
  std::string alone = *record_dat();
  std::string said = listener_.said;
  write_file("record.dat", file);
  listener_.said.clear();
  {
    reading_as ahead({.piece_size = 64 * 1024});
    ASSERT_FALSE(add_one_to(29999, &listener_));
  }
  EXPECT_EQ(record_dat(), alone);
  EXPECT_EQ(listener_.said, said);
  EXPECT_EQ(said, "damaged 15002 kept\n");
}

TEST_F(RecordFilesTest, ARewriteKeepsDamagedLinesInPlaceAndTidiesTheRest) {
  write_file("record.dat", "\r\n" + without_newline(maria) + "\r\n\n%% not a record\n" +
                               "102 Jose 1/2/1985 40 Davao 1234 9181112222 current -200 1/5/2022");
  EXPECT_FALSE(rewrite_all());
  EXPECT_EQ(record_dat(), maria + "%% not a record\n" + jose);
  EXPECT_EQ(listener_.said, "damaged 4 kept\n");
}

TEST_F(RecordFilesTest, ARewriteOfAHostileFileKeepsEveryDamagedByteAndEveryAccount) {
  write_file("record.dat", hostile_record_dat());
  EXPECT_EQ(scanned(), (std::vector<int>{101, 9, 10, 102}));
  listener_.said.clear();
  EXPECT_FALSE(rewrite_all());
  EXPECT_EQ(record_dat(), hostile_record_dat_rewritten());
  EXPECT_EQ(listener_.said,
            "damaged 2 kept\ndamaged 3 kept\ndamaged 4 kept\ndamaged 5 kept\ndamaged 9 kept\n");
}

// What a file reads as: its records, each written in the line format, and its damaged bytes.
std::vector<std::string> reading_of(const std::string& file) {
  class kept : public damaged_text_sink {
   public:
    void damaged(std::string_view text, long, bool first) override {
      // Damaged text may come in several pieces, and first marks the start of a stretch. Later
      // pieces join the last entry, so two stretches stay two entries and a record between them
      // shows in its place.
      if (first) read.push_back("damaged: ");
      read.back() += text;
    }
    std::vector<std::string> read;
  } sink;
  record_reader reader(file, &sink);
  parsed_record parsed;
  // Records go into the same vector as the damaged text, so comparing two readings also compares
  // their order. Spelling does not count for records: -200 and -200.000000 give the same line.
  while (reader.next(parsed) == record_reader::result::record) {
    account_record record;
    store_record(parsed, record);
    std::string line;
    append_record_line(line, record);
    sink.read.push_back(line);
  }
  return sink.read;
}

TEST_F(RecordFilesTest, ARewriteNeverJoinsDamagedTextIntoARecord) {
  // Two damaged stretches, the first reading on past its line end: tidying the blank lines
  // between them away would make them one record, 103 Ana.
  const std::string ana = "Ana 1/1/1990 30 Cebu 1 1.000000 saving 1.000000 1/1/2020\n";
  const std::string file = maria + jose + "103\n" + std::string(70000, '\n') + ana;
  write_file("record.dat", file);
  // No record is 999, so the pass changes no balance, and any difference afterwards would be the
  // work of tidying alone.
  EXPECT_FALSE(add_one_to(999, nullptr));
  EXPECT_EQ(reading_of(*record_dat()), reading_of(file));
  EXPECT_EQ(record_dat(), file);
  // Old spellings, CRLF and blank lines within its reach are kept; past it, tidied.
  const std::string old_jose = "102 Jose 1/2/1985 40 Davao 1234 9181112222 current -200 1/5/2022";
  const std::string near =
      "103\r\n\n" + old_jose + "\r\n" + std::string(70000, ' ') + "\n" + old_jose + "\r\n";
  write_file("record.dat", near);
  EXPECT_FALSE(add_one_to(999, nullptr));
  // Two copies of the same old line show both sides: the one soon after 103 keeps its -200 and its
  // CRLF, the one after 70000 spaces becomes jose.
  EXPECT_EQ(record_dat(), "103\r\n\n" + old_jose + "\r\n" + std::string(70000, ' ') + "\n" + jose);
  EXPECT_EQ(reading_of(*record_dat()), reading_of(near));
}

TEST_F(RecordFilesTest, AChangeThatWouldJoinDamagedTextIntoARecordIsNotSaved) {
  // The damaged first line takes 101's number as its balance and 101's line leaves the rest
  // of the fields to the third line: without 101, lines 1 and 3 read as one record.
  const std::string file = "103 X 1/1/1 1 A C 5 T\n" + maria + "1.0 1/1/2020\n";
  write_file("record.dat", file);
  record_rewrite removal(&listener_);
  ASSERT_FALSE(removal.open());
  account_record r;
  // A record found and not written back is left out of the new file, so the empty loop removes
  // 101.
  while (removal.find(101, r)) {
  }
  // The loop meets no error; commit is what refuses. Without 101 the text would read 103 X 1/1/1 1
  // A C 5 T 1.0 1/1/2020, a whole account with 1.0 as its balance.
  EXPECT_EQ(reason_of(removal.commit(nullptr)),
            "record.dat line 1 is damaged, and this change would make it read as part of an "
            "account; quendavor-check shows the line");
  EXPECT_EQ(record_dat(), file);
  EXPECT_FALSE(exists("new.dat"));
  // A deposit to 101 changes nothing that line reads, and is saved.
  ASSERT_FALSE(add_one_to(101, nullptr));
  // The three are the damaged first line, 101 and the last line. That last one reads 1 as the
  // number, .0 as the name and 1/1/2020 as the date of birth, then has nothing left.
  EXPECT_EQ(reading_of(*record_dat()).size(), 3u);
}

TEST_F(RecordFilesTest, AScanSkipsDamagedLinesAndSaysSo) {
  write_file("record.dat", maria + "garbage\n" + jose);
  EXPECT_EQ(scanned(), (std::vector<int>{101, 102}));
  EXPECT_EQ(listener_.said, "damaged 2 skipped\n");
}

TEST_F(RecordFilesTest, AScanReadsTheFileAsItStoodWhenOpened) {
  write_file("record.dat", maria);
  record_scan before_append;
  ASSERT_FALSE(before_append.open());
  record_append append;
  ASSERT_FALSE(append.open());
  ASSERT_FALSE(append.append(record_of(jose), nullptr));
  record_scan before_rewrite;
  ASSERT_FALSE(before_rewrite.open());
  // A rewrite renames a new file over record.dat, and both scans go on with the balances they were
  // opened on: 5000, not 5001.
  ASSERT_FALSE(add_one_to(101, nullptr));
  std::vector<float> balances;
  account_record r;
  while (before_append.next(r)) balances.push_back(r.amount);
  EXPECT_EQ(balances, std::vector<float>{5000});
  balances.clear();
  while (before_rewrite.next(r)) balances.push_back(r.amount);
  EXPECT_EQ(balances, (std::vector<float>{5000, -200}));
  EXPECT_EQ(scanned(), (std::vector<int>{101, 102}));
}

TEST_F(RecordFilesTest, ARewriteKeepsTheFileModeAndANewFileIsPrivate) {
  write_file("record.dat", maria);
  // 0640 differs from the 0600 a new file gets, so a mode that was not carried over would show.
  chmod("record.dat", 0640);
  EXPECT_FALSE(rewrite_all());
  struct stat info {};
  stat("record.dat", &info);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  unlink("record.dat");
  record_append append;
  ASSERT_FALSE(append.open());
  ASSERT_FALSE(append.append(record_of(jose), nullptr));
  stat("record.dat", &info);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(RecordFilesTest, ALinkNamedNewDatIsNotFollowed) {
  write_file("record.dat", maria);
  write_file("target", "keep me");
  // The rewrite makes its new file under this name. Written through the link, the records would
  // land in target, and the rename would put a link at record.dat.
  ASSERT_EQ(symlink("target", "new.dat"), 0);
  EXPECT_FALSE(rewrite_all());
  EXPECT_EQ(read_file("target"), "keep me");
  EXPECT_EQ(record_dat(), maria);
}

TEST_F(RecordFilesTest, AppendingNeverJoinsALastLineThatLacksItsNewline) {
  write_file("record.dat", without_newline(maria));
  record_append append;
  ASSERT_FALSE(append.open());
  account_record r;
  EXPECT_FALSE(append.find(102, r));
  ASSERT_FALSE(append.append(record_of(jose), nullptr));
  EXPECT_EQ(record_dat(), maria + jose);
}

TEST_F(RecordFilesTest, AnAppendThatALastLineCutShortWouldTakeInWritesNothing) {
  // The new account's number and name (typed as 1/2/3) would complete the balance and the
  // date of deposit of the cut-short line, and the new account would be lost.
  const std::string cut_short = maria + "5 N 1/1/1 1 A C 1 T";
  write_file("record.dat", cut_short);
  account_record careless = record_of(jose);
  // Read on across the line end, the text would be 5 N 1/1/1 1 A C 1 T 102 1/2/3: account 5, with
  // 102 as its balance and 1/2/3 as its date.
  careless.name = "1/2/3";
  record_append append;
  ASSERT_FALSE(append.open());
  store_error err = append.append(careless, nullptr);
  EXPECT_EQ(reason_of(err),
            "the last line of record.dat, cut short, would take the new account in; "
            "quendavor-check shows the line");
  EXPECT_EQ(record_dat(), cut_short);
  // An ordinary account after the same line reads back as its own, and is written.
  record_append again;
  ASSERT_FALSE(again.open());
  // 102 could still be taken as the balance, but a name that is no date ends the reading there.
  ASSERT_FALSE(again.append(record_of(jose), nullptr));
  EXPECT_EQ(record_dat(), cut_short + "\n" + jose);
}

TEST_F(RecordFilesTest, ASmallFileIsReplacedWholeOrNotAtAll) {
  write_file("settings", "old\n");
  ASSERT_FALSE(replace_file("settings", "new\n", 0600));
  EXPECT_EQ(read_file("settings"), "new\n");
  for (fs_call call : {fs_call::write, fs_call::fsync, fs_call::close, fs_call::rename}) {
    failing_file_system fs(call, 1, EIO);
    use_file_system(&fs);
    EXPECT_TRUE(replace_file("settings", "newer\n", 0600)) << name_of(call);
    use_file_system(nullptr);
    EXPECT_EQ(read_file("settings"), "new\n") << name_of(call);
    // directory_iterator leaves out . and .., so the 1 is settings itself and no half-made file is
    // left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1) << name_of(call);
  }
}

struct failure_case {
  fs_call call;
  int error;
  bool every_later;
};

// Some calls stand here both ways, because cleaning up after a failure may make the same call
// again, and record.dat has to survive that too.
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
    write_file("record.dat", before);
    failing_file_system fs(c.call, 1, c.error, c.every_later);
    use_file_system(&fs);
    store_error err = add_one_to(101, nullptr);
    use_file_system(nullptr);
    std::string which = std::string(name_of(c.call)) + (c.every_later ? " always" : " once");
    EXPECT_TRUE(err) << which;
    EXPECT_EQ(err.error, c.error) << which << ": " << describe(err);
    EXPECT_EQ(record_dat(), before) << which;
    EXPECT_FALSE(exists("new.dat")) << which;
  }
}

TEST_F(RecordFilesTest, AFailedAppendTakesBackItsPartialLine) {
  // With no newline at its end, the file needs one before the new record, so taking back only the
  // record would leave a byte too many.
  const std::string before = without_newline(maria);
  for (const failure_case& c :
       {failure_case{fs_call::write, ENOSPC, false}, failure_case{fs_call::fsync, EIO, false}}) {
    write_file("record.dat", before);
    record_append append;
    failing_file_system fs(c.call, 1, c.error);
    use_file_system(&fs);
    ASSERT_FALSE(append.open());
    EXPECT_EQ(append.append(record_of(jose), nullptr).error, c.error) << name_of(c.call);
    use_file_system(nullptr);
    EXPECT_EQ(record_dat(), before) << name_of(c.call);
  }
}

TEST_F(RecordFilesTest, AFailedAppendToNoFileLeavesNoFile) {
  record_append append;
  failing_file_system fs(fs_call::write, 1, ENOSPC);
  use_file_system(&fs);
  // open takes a missing file as no error. After the failed write there is again no file, not an
  // empty one as a rewrite leaves.
  ASSERT_FALSE(append.open());
  EXPECT_TRUE(append.append(record_of(jose), nullptr));
  use_file_system(nullptr);
  EXPECT_EQ(record_dat(), std::nullopt);
}

// Waits until path holds text, for at most ten seconds.
bool wait_for_text(const std::string& path, const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    // A file not yet there counts as empty text and is tried again: 1000 tries, 10 ms apart, make
    // the ten seconds.
    if (read_file(path).value_or("").find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Runs body in a child process that writes what the store says to said_path; returns its pid.
template <typename Body>
pid_t in_child(const std::string& said_path, Body body) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  heard listener;
  body(listener);
  write_file(said_path, listener.said);
  // _exit ends the child at once: returning, or calling exit, could run the test's own ending or
  // write out stdio text copied at the fork a second time.
  _exit(0);
}

TEST_F(RecordFilesTest, ACopyWaitsOnlyForAnotherCopysPassAndNoChangeIsLost) {
  write_file("record.dat", maria);
  // The pipe holds the first copy in its pass: it blocks in read until a byte is written, so the
  // test decides how long the lock is held.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t first = in_child("first.said", [&](heard& listener) {
    record_rewrite file(&listener);
    if (file.open()) return;
    write_file("first.locked", "locked");
    char byte;
    ssize_t ignored = read(go[0], &byte, 1);  // holds the lock for its pass until told
    (void)ignored;
    account_record r;
    while (file.find(101, r)) {
      r.amount += 1;
      file.write(r);
    }
    if (file.commit(nullptr)) listener.said += "not saved\n";
  });
  ASSERT_TRUE(wait_for_text("first.locked", "locked"));
  pid_t second = in_child("second.said", [&](heard& listener) {
    if (add_one_to(101, &listener)) listener.said += "not saved\n";
  });
  // Time for the second copy to reach the lock and say that it waits, before the first is let go.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = 0;
  waitpid(first, &status, 0);
  waitpid(second, &status, 0);
  // 5000 and one from each copy. Had the second read the file before the first saved, one addition
  // would be lost and the balance would be 5001.
  EXPECT_EQ(record_of(*record_dat()).amount, 5002);
  EXPECT_EQ(read_file("first.said"), "");
  EXPECT_EQ(read_file("second.said"), "waiting\n");
}

}  // namespace
}  // namespace quendavor::testing
