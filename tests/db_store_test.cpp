// The database store against a real server: a record file moved in and out byte for byte as
// the file store's rewrite writes it, names compared as the file store compares them, no
// transaction open while the clerk answers, no lost update and no number opened twice by
// clerks at once, a server lost between operations and in the middle of a change, and the
// roles, the versions and the check.
#include "db_store/db_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "db_store/account_rows.h"
#include "db_store/db_check.h"
#include "db_store/schema.h"
#include "db_store/transfer.h"
#include "file_store/file_store.h"
#include "files/file_system.h"
#include "records/letter_case.h"
#include "records/record_line.h"
#include "records/record_reader.h"
#include "tests/failing_file_system.h"
#include "tests/test_database.h"
#include "tests/test_files.h"

namespace quendavor::testing {
namespace {

const std::string maria_line = without_newline(maria);

std::string line_of(const account_record& record) {
  std::string line;
  append_record_line(line, record);
  line.pop_back();
  return line;
}
const std::string jose_line = without_newline(jose);

std::string account(int number, const std::string& name, const std::string& amount,
                    const std::string& type = "saving") {
  return std::to_string(number) + " " + name + " 3/14/1990 31 Cebu 4471209 9171234567.000000 " +
         type + " " + amount + " 12/25/2021\n";
}

// A clerk's program on the test's database.
struct clerk {
  explicit clerk(const std::string& conninfo = clerk_conninfo()) : store(conninfo) {
    store_error err = store.connect();
    EXPECT_FALSE(err) << describe(err);
  }
  int backend() { return store.connection().backend_pid(); }
  db_store store;
};

std::string state_of(int backend) {
  store_error err;
  sql_result row = superuser().run("SELECT state FROM pg_stat_activity WHERE pid = $1",
                                   sql_values().int4(backend), err);
  EXPECT_FALSE(err) << describe(err);
  return row.rows() == 1 ? std::string(row.bytes(0, 0)) : "gone";
}

// A deposit as the transaction screen makes it: every record of the number asked, each given
// amount.
store_error deposit(account_store& store, int acc_no, float amount) {
  store_error err;
  std::unique_ptr<account_change> change = store.change(acc_no, err);
  if (!change) return err;
  account_record r;
  while (change->next(r)) change->answer({.what = record_answer::kind::deposit, .amount = amount});
  return change->commit();
}

std::vector<float> balances(int acc_no) {
  clerk reader;
  store_error err;
  std::unique_ptr<record_cursor> found = reader.store.find_number(acc_no, err);
  EXPECT_TRUE(found) << describe(err);
  std::vector<float> all;
  account_record r;
  while (found && found->next(r)) all.push_back(r.amount);
  return all;
}

long journal_entries() {
  return std::stol(query_value("SELECT count(*) FROM quendavor.journal").value_or("0"));
}

class DbStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_database(); }
  in_temporary_folder folder_;
};

struct stored_file {
  const char* name;
  std::string content;
};

const char nul_line[] =
    "102 Jo\0\0se 1/2/1985 40 Da\0vao 1234 9181112222.000000 current 1.000000 1/5/2022\n";

// Damaged lines, each after a record, as many as make at least bytes bytes: more than an import
// holds in memory of what it sets aside, so the rest goes to a file and is read back from it.
std::string damaged_lines_of_at_least(std::size_t bytes) {
  std::string file;
  for (int n = 100000; file.size() < bytes; ++n) {
    file += account(n, "N", "1") + "%% not a record " + std::to_string(n) + "\r\n";
  }
  return file;
}

// Every kind of record file the record tests keep: each must come out of the database as the
// file store's rewrite writes it.
const stored_file stored_files[] = {
    {"the usual lines", maria + jose},
    {"old spellings of numbers",
     "+7 N 03/+4/-5 0031 A C 1e3 T .5E1 1/2/3\n"
     "101 Maria 3/14/1990 31 Cebu 1 0x1p3 saving INF 1/1/1\n"
     "102 Jose 1/2/1985 40 Davao 1 -Infinity current -nan 1/5/2022\n"
     "5 N 1/1/1 1 A C 1e-400 T 1e-50 1/1/1\n"
     "6 N 1/1/1 1 A C -0 T -0.0 1/1/1\n"
     "8 N 1/ 1/\t1 1 A C 1 T 1 12/ 25/2021\n"},
    {"damaged lines between and around good ones", "  bad\n" + maria + "%% not a record\n" +
                                                       maria_line + " junk\n" + jose +
                                                       "99999999999" + maria_line.substr(3) + "\n"},
    {"lines of the usual form in other spellings",
     "101 Maria 3/14/1990 31 Cebu 4471209 9171234567 saving 5000 12/25/2021\n"
     "102 Jose 01/02/1985 040 Davao 1234 9181112222.5 current 1234567.89 1/5/2022\n"},
    {"several records per number", account(101, "A", "1") + account(102, "B", "2") +
                                       account(101, "C", "3") + account(101, "D", "4")},
    {"Latin-1 words",
     "101 Jos\xe9 3/14/1990 31 Para\xf1"
     "aque 4471209 1.000000 saving 1.000000 "
     "12/25/2021\n"},
    {"NUL bytes in a word", std::string(nul_line, sizeof nul_line - 1)},
    {"CRLF line ends and blank lines", "\r\n" + maria_line + "\r\n\r\n\n" + jose_line + "\r\n"},
    {"a last line without its newline", maria + jose_line},
    {"a damaged last line without its newline", maria + "101 Maria 3/14"},
    {"a record spread over lines, and two on one line",
     "101 Maria\n3/14/1990 31 Cebu 4471209\n9171234567 saving 5000 12/25/2021 " + jose_line},
    {"a date cut short at a line end", "5 N 1/1/1 1 A C 1 T 1 12/25/\n" + jose},
    {"the hostile file", hostile_record_dat()},
    {"damaged lines of more bytes than an import sets aside in memory",
     damaged_lines_of_at_least(3 << 20)},
    {"only white space", " \n\t\r\n"},
    {"empty", ""},
};

// The rows whose line, which the journal shows and digests, is not the line format of their
// fields; "" when every row's is.
std::string rows_whose_line_is_not_theirs() {
  store_error err;
  sql_result rows = superuser().run(
      (std::string("SELECT ") + account_columns + ", line FROM quendavor.accounts").c_str(), {},
      err);
  EXPECT_FALSE(err) << describe(err);
  std::string wrong;
  for (int row = 0; row < rows.rows(); ++row) {
    account_record record;
    read_account(rows, row, 0, record);
    if (rows.is_null(row, account_column_count) ||
        rows.bytes(row, account_column_count) != line_of(record)) {
      wrong += line_of(record) + "\n";
    }
  }
  return wrong;
}

TEST_F(DbStoreTest, AnExportOfAnImportIsByteForByteARewriteOfTheFile) {
  for (const stored_file& f : stored_files) {
    clear_database();
    import_into_database(f.content);
    EXPECT_EQ(exported_from_database(), rewritten(f.content)) << f.name;
    // However the file spelled a record, its row's line is the line format.
    EXPECT_EQ(rows_whose_line_is_not_theirs(), "") << f.name;
  }
}

// Damaged text whose own bytes do not tell that it is damaged: what follows it, as far as a
// record starting in it could reach (64 KiB), decides how it reads, so a rewrite keeps that as
// the file holds it. The record after it in an old spelling would be respelled elsewhere.
const std::string reads_on = "5 N 1/1/1\n";
const std::string old_spelling = "7 N 03/+4/-5 0031 A C 1e3 T .5E1 1/2/3";

// Records in the line format, as many as make at least bytes bytes.
std::string records_of_at_least(std::size_t bytes) {
  std::string lines;
  for (int number = 1000; lines.size() < bytes; ++number) {
    lines += std::to_string(number) + " N 1/1/1 1 A C 1.000000 T 1.000000 1/1/1\n";
  }
  return lines;
}

struct file_near_damaged_text {
  const char* name;
  std::string content;
  std::string piece;  // bytes of the file that a rewrite keeps, or (kept false) does not
  bool kept;
};

// reads_on and a record after it whose last byte is at offset end - 1, so what follows starts at
// end; the reach of reads_on ends at 65537.
std::string ending_at(std::size_t end) {
  std::string record = account(8, "", "1");
  record.pop_back();
  std::size_t name = end - reads_on.size() - record.size();
  return reads_on + account(8, std::string(name, 'n'), "1").substr(0, record.size() + name);
}

const file_near_damaged_text files_near_damaged_text[] = {
    {"an old spelling within the reach", reads_on + old_spelling + "\n" + maria, old_spelling,
     true},
    {"an old spelling beyond the reach",
     reads_on + records_of_at_least(70000) + old_spelling + "\n", old_spelling, false},
    {"blank lines and CRLF within the reach", reads_on + "\r\n\n" + maria_line + "  \r\n\n" + jose,
     "\n\r\n\n" + maria_line + "  \r\n\n", true},
    {"blank lines and CRLF beyond the reach",
     reads_on + records_of_at_least(70000) + "\r\n\n" + jose, "\r\n", false},
    {"white space that starts within the reach and runs past it",
     ending_at(65533) + std::string(10, '\n') + old_spelling + "\n",
     std::string(10, '\n') + old_spelling, false},
    {"white space that starts on the reach's last byte", ending_at(65536) + "\r\n\n" + maria,
     "\r\n\n", true},
    {"white space that starts just past the reach", ending_at(65537) + "\r\n\n" + maria, "\r\n",
     false},
    {"an old spelling that starts on the reach's last byte",
     ending_at(65535) + "\n" + old_spelling + "\n", old_spelling, true},
    {"an old spelling that starts just past the reach",
     ending_at(65535) + "\n\n" + old_spelling + "\n", old_spelling, false},
    {"damaged text, 70,000 blank lines, then the rest of a record",
     "103\n" + std::string(70000, '\n') +
         "Ana 3/14/1990 31 Cebu 4471209 9171234567 saving 5000 12/25/2021\n",
     std::string(70000, '\n'), true},
    {"white space past 64 KiB before the first record", std::string(70000, '\n') + maria,
     std::string(70000, '\n'), true},
    {"white space past 64 KiB between records and at the end",
     maria + std::string(70000, '\n') + jose + " \r\n" + std::string(70000, '\n'),
     std::string(70000, '\n') + jose + " \r\n", true},
    {"white space of 64 KiB between records, tidied", maria + std::string(65535, '\n') + jose,
     "\n\n", false},
    {"white space one past 64 KiB between records, kept", maria + std::string(65536, '\n') + jose,
     std::string(65537, '\n'), true},
    {"a last line cut short within the reach", reads_on + "\n\n5 N 1/1/1 1 A C 1 T",
     "\n\n\n5 N 1/1/1 1 A C 1 T", true},
    {"two records on one line within the reach",
     reads_on + maria_line + " \t" + old_spelling + "\n", maria_line + " \t" + old_spelling, true},
    {"a record run into damaged text within the reach", reads_on + maria_line + "junk\n",
     maria_line + "junk", false},
    {"damaged text within the reach of damaged text", reads_on + reads_on + "\n" + old_spelling,
     reads_on + reads_on + "\n" + old_spelling, true},
    {"white space at the end within the reach", reads_on + "\n \t\r\n  ", reads_on + "\n \t\r\n  ",
     true},
};

TEST_F(DbStoreTest, WhatTheRewriteKeepsNearDamagedTextTheExportKeeps) {
  for (const file_near_damaged_text& f : files_near_damaged_text) {
    std::string rewrite = rewritten(f.content);
    ASSERT_EQ(rewrite.find(f.piece) != std::string::npos, f.kept) << f.name;
    clear_database();
    import_into_database(f.content);
    EXPECT_EQ(exported_from_database(), rewrite) << f.name;
    // Nothing there reads as an account 103 Ana.
    EXPECT_EQ(query_value("SELECT count(*) FROM quendavor.accounts WHERE acc_no = 103"), "0");
  }
}

// The lines of the damaged stretches of a record file, as the program's reader finds them.
std::vector<long> damaged_lines_of(const std::string& file) {
  struct lines : damaged_text_sink {
    std::vector<long> found;
    void damaged(std::string_view, long line, bool first) override {
      if (first) found.push_back(line);
    }
  } sink;
  record_reader reader(file, &sink);
  parsed_record parsed;
  while (reader.next(parsed) == record_reader::result::record) {
  }
  return sink.found;
}

TEST_F(DbStoreTest, TheCheckNamesTheLinesOfAnExportWhateverWhiteSpaceItKept) {
  std::vector<std::string> files;
  for (const stored_file& f : stored_files) files.push_back(f.content);
  for (const file_near_damaged_text& f : files_near_damaged_text) files.push_back(f.content);
  for (const std::string& content : files) {
    clear_database();
    import_into_database(content);
    // An account added after the last line, which may end without a line end, starts its own.
    clerk c;
    store_error err;
    bool taken = false;
    account_record added = record_of(maria);
    added.acc_no = 909;
    ASSERT_FALSE(c.store.opening(err)->add(added, taken));
    ASSERT_FALSE(taken);
    std::string file = exported_from_database();
    std::vector<long> named;
    check_counts counts;
    ASSERT_FALSE(check_records(
        superuser(),
        [&named](long line, const std::string& message) {
          if (message.starts_with("damaged")) named.push_back(line);
        },
        counts));
    EXPECT_EQ(named, damaged_lines_of(file)) << content.substr(0, 80);
    const std::string line = "909" + maria.substr(3);
    EXPECT_TRUE(file == line || file.ends_with("\n" + line)) << content.substr(0, 80);
  }
}

class quiet_listener : public store_listener {
 public:
  void damaged_line(long, bool) override {}
  void waiting_for_another_copy() override {}
  void outside_change() override {}
  void folder_not_synced(const store_error&) override {}
};

store_error new_address(account_store& store, int acc_no, const std::string& address) {
  store_error err;
  std::unique_ptr<account_change> change = store.change(acc_no, err);
  if (!change) return err;
  account_record r;
  while (change->next(r)) {
    change->answer({.what = record_answer::kind::address, .address = address});
  }
  return change->commit();
}

store_error removal_of(account_store& store, int acc_no) {
  int removed = 0;
  bool opened = false;
  return store.remove(acc_no, removed, opened);
}

store_error opening_of(account_store& store, const account_record& record) {
  store_error err;
  bool taken = false;
  std::unique_ptr<account_opening> opening = store.opening(err);
  if (!opening) return err;
  bool in_use = false;
  if ((err = opening->look_up(record.acc_no, in_use))) return err;
  return opening->add(record, taken);
}

// A change near damaged text, made on each store from the same file: refused by both for the
// same line, or saved by both, the database's export then what the file store wrote.
struct change_near_damaged_text {
  const char* name;
  std::string file;
  std::function<store_error(account_store&)> change;
  std::string file_refusal, database_refusal;  // empty: saved
};

// The damaged first line takes 101's number as its balance and 101's line leaves the rest of the
// fields to the third line: without 101, lines 1 and 3 read as one record.
const std::string takes_in_without_101 = "103 X 1/1/1 1 A C 5 T\n" + maria + "1.0 1/1/2020\n";

std::string named_1_2_3() {
  account_record careless = record_of(jose);
  careless.acc_no = 909;
  careless.name = "1/2/3";
  return line_of(careless);
}

const change_near_damaged_text changes_near_damaged_text[] = {
    {"a removal that lets the damaged line take in the line after", takes_in_without_101,
     [](account_store& s) { return removal_of(s, 101); },
     "record.dat line 1 is damaged, and this change would make it read as part of an account; "
     "quendavor-check shows the line",
     "line 1 of the accounts is damaged, and this change would make it read, in an export, as "
     "part of an account; quendavor-db check shows the line"},
    {"a deposit within its reach, which changes nothing it reads", takes_in_without_101,
     [](account_store& s) { return deposit(s, 101, 1); }, "", ""},
    {"a deposit to a record the import kept in an old spelling, then written anew",
     reads_on + old_spelling + "\n" + maria, [](account_store& s) { return deposit(s, 7, 1); }, "",
     ""},
    // The damaged line takes 7's first four fields as its own and 7's address as its date.
    {"a new address that makes the damaged line before it a record",
     "5 N 1/1/1 1\n7 N 1/1/1 1 A C 1 T 1 1/1/1\n",
     [](account_store& s) { return new_address(s, 7, "1/2/3"); },
     "record.dat line 1 is damaged, and this change would make it read as part of an account; "
     "quendavor-check shows the line",
     "line 1 of the accounts is damaged, and this change would make it read, in an export, as "
     "part of an account; quendavor-db check shows the line"},
    {"another new address", "5 N 1/1/1 1\n7 N 1/1/1 1 A C 1 T 1 1/1/1\n",
     [](account_store& s) { return new_address(s, 7, "Cebu"); }, "", ""},
    {"the same removal with blank lines between, within the reach",
     "103 X 1/1/1 1 A C 5 T\n" + std::string(5000, '\n') + maria + "1.0 1/1/2020\n",
     [](account_store& s) { return removal_of(s, 101); },
     "record.dat line 1 is damaged, and this change would make it read as part of an account; "
     "quendavor-check shows the line",
     "line 1 of the accounts is damaged, and this change would make it read, in an export, as "
     "part of an account; quendavor-db check shows the line"},
    {"the same removal with blank lines between, past the reach",
     "103 X 1/1/1 1 A C 5 T\n" + std::string(70000, '\n') + maria + "1.0 1/1/2020\n",
     [](account_store& s) { return removal_of(s, 101); }, "", ""},
    {"the same removal past the reach",
     reads_on + records_of_at_least(70000) + takes_in_without_101,
     [](account_store& s) { return removal_of(s, 101); },
     "record.dat line 1558 is damaged, and this change would make it read as part of an account; "
     "quendavor-check shows the line",
     "line 1558 of the accounts is damaged, and this change would make it read, in an export, as "
     "part of an account; quendavor-db check shows the line"},
    {"a removal far past the reach of the first damaged line",
     reads_on + records_of_at_least(70000) + maria + jose,
     [](account_store& s) { return removal_of(s, 101); }, "", ""},
    {"a removal that would join a damaged line to the record before it",
     reads_on + maria_line + " " + jose_line + "\njunk\n",
     [](account_store& s) { return removal_of(s, 102); },
     "record.dat line 3 is damaged, and this change would join it to the text before it; "
     "quendavor-check shows the line",
     "line 3 of the accounts is damaged, and this change would join it, in an export, to the text "
     "before it; quendavor-db check shows the line"},
    {"a removal that leaves white space that ends no line before damaged text",
     reads_on + maria + " " + jose_line + "\r\n\njunk\n",
     [](account_store& s) { return removal_of(s, 102); },
     "record.dat line 5 is damaged, and this change would join it to the text before it; "
     "quendavor-check shows the line",
     "line 5 of the accounts is damaged, and this change would join it, in an export, to the text "
     "before it; quendavor-db check shows the line"},
    {"a removal of a record on a line of its own before damaged text",
     reads_on + maria + "\r\n" + jose_line + " \r\n\njunk\n",
     [](account_store& s) { return removal_of(s, 102); }, "", ""},
    {"a removal of every record of a number between damaged lines",
     reads_on + maria + account(102, "B", "2") + "junk\n" + maria + old_spelling + "\n",
     [](account_store& s) { return removal_of(s, 101); }, "", ""},
    {"an opening after a last line cut short within the reach",
     reads_on + maria + "5 N 1/1/1 1 A C 1 T",
     [](account_store& s) { return opening_of(s, record_of(named_1_2_3() + "\n")); },
     "the last line of record.dat, cut short, would take the new account in; quendavor-check shows "
     "the line",
     "the last damaged line of the accounts, cut short, would take the new account in; "
     "quendavor-db check shows the line"},
    {"an opening after white space kept at the end without a line end",
     reads_on + maria_line + " \t", [](account_store& s) { return opening_of(s, record_of(jose)); },
     "", ""},
};

std::string refusal_of(const store_error& err) {
  return err ? reason_of(err) : "";
}

TEST_F(DbStoreTest, AChangeNearDamagedTextIsRefusedOrSavedAsTheFileStoreDoesIt) {
  for (const change_near_damaged_text& c : changes_near_damaged_text) {
    write_file("record.dat", c.file);
    quiet_listener quiet;
    file_store files(quiet);
    EXPECT_EQ(refusal_of(c.change(files)), c.file_refusal) << c.name;
    std::string written = *read_file("record.dat");
    if (!c.file_refusal.empty()) {
      EXPECT_EQ(written, c.file) << c.name;
    }
    clear_database();
    import_into_database(c.file);
    std::string before = exported_from_database();
    clerk clerk;
    EXPECT_EQ(refusal_of(c.change(clerk.store)), c.database_refusal) << c.name;
    EXPECT_EQ(exported_from_database(), c.database_refusal.empty() ? written : before) << c.name;
  }
}

TEST_F(DbStoreTest, SoIsItForEveryTruncationOfAFileOfEveryKind) {
  const std::string file = "\r\n" + maria_line + "\r\n%% bad\xe9\n" +
                           "102 Jose 1/2/1985 40 Davao 1 -nan current 0x1p3 1/5/2022\r\n" +
                           account(101, "C", "3");
  for (std::size_t size = 0; size <= file.size(); ++size) {
    clear_database();
    import_into_database(file.substr(0, size));
    EXPECT_EQ(exported_from_database(), rewritten(file.substr(0, size))) << size;
  }
}

TEST_F(DbStoreTest, SoIsItForEveryInputTheRecordReaderWasFuzzedWith) {
  int files = 0;
  for (const char* folder : {"corpus", "regressions"}) {
    for (const auto& entry : std::filesystem::directory_iterator(
             std::string(QUENDAVOR_SOURCE_DIR) + "/fuzz/" + folder + "/record_reader")) {
      std::string content = *read_file(entry.path().string());
      clear_database();
      import_into_database(content);
      EXPECT_EQ(exported_from_database(), rewritten(content)) << entry.path();
      ++files;
    }
  }
  EXPECT_GT(files, 0);
}

TEST_F(DbStoreTest, AnImportSaysWhatItKeptAndRefusesAStoreThatHoldsAccounts) {
  write_file("in.dat", maria + "junk\n" + jose + "more junk\n");
  transfer_counts counts;
  ASSERT_FALSE(import_records(superuser(), "in.dat", false, counts));
  EXPECT_EQ(counts.records, 2);
  EXPECT_EQ(counts.damaged, 2);
  write_file("in.dat", jose);
  EXPECT_EQ(reason_of(import_records(superuser(), "in.dat", false, counts)),
            "the database holds 2 accounts already; --replace replaces them");
  EXPECT_EQ(exported_from_database(), maria + "junk\n" + jose + "more junk\n");
  ASSERT_FALSE(import_records(superuser(), "in.dat", true, counts));
  EXPECT_EQ(counts.records, 1);
  EXPECT_EQ(exported_from_database(), jose);
  // An opening comes after every imported row.
  clerk c;
  store_error err;
  bool taken = false;
  ASSERT_FALSE(c.store.opening(err)->add(record_of(maria), taken));
  EXPECT_EQ(exported_from_database(), jose + maria);
  EXPECT_EQ(reason_of(import_records(superuser(), "missing.dat", true, counts)),
            "No such file or directory");
}

// What a task told of how far it had come, in order.
struct told_progress {
  std::vector<transfer_progress> told;
  progress_report report() {
    return [this](const transfer_progress& p) { told.push_back(p); };
  }
  // The steps told, in order, and whether the rows and the share done never went back and stayed
  // within the whole.
  std::vector<std::string> steps() const {
    std::vector<std::string> named;
    for (const transfer_progress& p : told) {
      if (p.step != nullptr) named.push_back(p.step);
    }
    return named;
  }
  bool only_forward() const {
    for (std::size_t i = 0; i < told.size(); ++i) {
      if (told[i].step != nullptr) continue;
      if (told[i].done > told[i].total) return false;
      if (i > 0 && (told[i].rows < told[i - 1].rows || told[i].done < told[i - 1].done)) {
        return false;
      }
    }
    return true;
  }
};

TEST_F(DbStoreTest, TheImportTheExportAndTheCheckTellHowFarTheyHaveCome) {
  // A file of 5000 records and a damaged line between them.
  std::string file = records_of_at_least(200000);
  file.insert(file.find('\n', file.size() / 2) + 1, "junk\n");
  long records = static_cast<long>(std::count(file.begin(), file.end(), '\n')) - 1;
  write_file("in.dat", file);
  transfer_counts counts;
  told_progress imported;
  ASSERT_FALSE(import_records(superuser(), "in.dat", false, counts, imported.report()));
  ASSERT_EQ(counts.records, records);
  ASSERT_GE(imported.told.size(), 4u);
  const transfer_progress& read = imported.told[0];
  EXPECT_TRUE(read.in_bytes);
  EXPECT_EQ(read.total, static_cast<std::int64_t>(file.size()));
  EXPECT_EQ(read.rows, 1024);
  EXPECT_EQ(read.done, static_cast<std::int64_t>(file.find("\n2023 N") + 1));  // the 1024th
  EXPECT_TRUE(imported.only_forward());
  EXPECT_EQ(imported.steps(),
            (std::vector<std::string>{"making the indexes", "marking every account in the journal",
                                      "taking the tables' statistics", "committing"}));
  EXPECT_EQ(imported.told.back().rows, records);
  // From a pipe, the whole is not known.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::thread writer([&] {
    EXPECT_TRUE(write_all(ends[1], file.data(), file.size()));
    close(ends[1]);
  });
  told_progress piped;
  ASSERT_FALSE(import_records_from(superuser(), ends[0], "a pipe", true, counts, piped.report()));
  writer.join();
  close(ends[0]);
  ASSERT_FALSE(piped.told.empty());
  EXPECT_EQ(piped.told[0].total, 0);
  EXPECT_EQ(piped.told[0].rows, 1024);

  // The export and the check, a batch of a thousand rows at a time, out of every row.
  told_progress exported;
  ASSERT_FALSE(export_records(superuser(), "out.dat", counts, exported.report()));
  told_progress checked;
  check_counts found;
  ASSERT_FALSE(check_records(
      superuser(), [](long, const std::string&) {}, found, checked.report()));
  for (const told_progress* p : {&exported, &checked}) {
    ASSERT_EQ(p->told.size(), static_cast<std::size_t>(records + 1 + 999) / 1000);
    EXPECT_EQ(p->told[0].rows, 1000);
    EXPECT_EQ(p->told[0].done, 1000);
    EXPECT_EQ(p->told.back().rows, records + 1);
    EXPECT_EQ(p->told.back().done, records + 1);
    EXPECT_EQ(p->told[0].total, records + 1);
    EXPECT_FALSE(p->told[0].in_bytes);
    EXPECT_TRUE(p->only_forward());
  }
}

TEST_F(DbStoreTest, AnImportWhoseSetAsideTextCannotBeWrittenImportsNothing) {
  import_into_database(maria);
  // Past the memory an import holds of what it sets aside, the rest goes to a temporary file;
  // a full disk there fails the import, which is not taken for one without damaged lines.
  write_file("in.dat", damaged_lines_of_at_least(3 << 20));
  failing_file_system full(fs_call::write, 1, ENOSPC, true);
  use_file_system(&full);
  transfer_counts counts;
  store_error err = import_records(superuser(), "in.dat", true, counts);
  use_file_system(nullptr);
  EXPECT_EQ(reason_of(err),
            "what the import sets aside of in.dat (its damaged lines and kept white space) could "
            "not be written to a temporary file and read back");
  EXPECT_GT(full.calls(), 0);
  EXPECT_EQ(counts.records, 0);
  EXPECT_EQ(exported_from_database(), maria);
}

TEST_F(DbStoreTest, AnImportWithoutReplaceRefusesAStoreThatHoldsAnyRowAtAll) {
  // What the store holds, and the refusal of a second import: damaged lines alone are rows an
  // export writes, and an import on top of them would lose them or mix two files.
  struct held {
    const char* name;
    std::string first;
    std::string refusal;
  };
  const held cases[] = {
      {"damaged lines alone", "junk\nmore junk\n",
       "the database holds 2 damaged lines already; --replace replaces them"},
      {"one damaged line without its newline", "junk",
       "the database holds 1 damaged lines already; --replace replaces them"},
      {"accounts and damaged lines", maria + "junk\n",
       "the database holds 1 accounts already; --replace replaces them"},
      {"accounts alone", maria + jose,
       "the database holds 2 accounts already; --replace replaces them"},
  };
  for (const held& c : cases) {
    clear_database();
    import_into_database(c.first);
    long entries = journal_entries();
    write_file("in.dat", jose);
    transfer_counts counts;
    EXPECT_EQ(reason_of(import_records(superuser(), "in.dat", false, counts)), c.refusal) << c.name;
    EXPECT_EQ(counts.records, 0) << c.name;
    EXPECT_EQ(exported_from_database(), rewritten(c.first)) << c.name;
    EXPECT_EQ(journal_entries(), entries) << c.name;  // no marker of an import that was not
  }
}

TEST_F(DbStoreTest, NamesAreFoundIgnoringTheCaseOfAToZOnly) {
  // The fold the index uses is the file store's, for every byte.
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  std::string folded;
  for (char c : bytes) folded += ascii_lower(c);
  store_error err;
  sql_result row =
      superuser().run("SELECT quendavor.fold_case($1)", sql_values().bytes(bytes), err);
  ASSERT_FALSE(err) << describe(err);
  EXPECT_EQ(row.bytes(0, 0), folded);

  import_into_database(account(1, "maria", "1") + account(2, "MARIA", "2") +
                       account(3, "Mar\xc9", "3") + account(4, "mar\xe9", "4") +
                       account(5, "Maria", "5"));
  clerk c;
  auto found = [&c](std::string_view name) {
    store_error failed;
    std::unique_ptr<record_cursor> cursor = c.store.find_name(name, failed);
    EXPECT_TRUE(cursor) << describe(failed);
    std::vector<int> numbers;
    account_record r;
    while (cursor && cursor->next(r)) numbers.push_back(r.acc_no);
    return numbers;
  };
  EXPECT_EQ(found("mArIa"), (std::vector<int>{1, 2, 5}));
  EXPECT_EQ(found("MAR\xc9"), (std::vector<int>{3}));
  EXPECT_EQ(found("Nobody"), std::vector<int>{});
}

TEST_F(DbStoreTest, NoTransactionIsOpenWhileTheClerkAnswers) {
  import_into_database(maria + jose);
  clerk c;
  store_error err;
  std::unique_ptr<account_change> change = c.store.change(101, err);
  ASSERT_TRUE(change);
  account_record r;
  ASSERT_TRUE(change->next(r));
  EXPECT_EQ(state_of(c.backend()), "idle");  // the clerk is asked
  change->answer({.what = record_answer::kind::deposit, .amount = 1});
  EXPECT_FALSE(change->next(r));
  EXPECT_EQ(state_of(c.backend()), "idle");
  ASSERT_FALSE(change->commit());
  EXPECT_EQ(state_of(c.backend()), "idle");

  std::unique_ptr<account_opening> opening = c.store.opening(err);
  bool in_use = true;
  ASSERT_FALSE(opening->look_up(103, in_use));
  EXPECT_FALSE(in_use);
  EXPECT_EQ(state_of(c.backend()), "idle");  // the other fields are asked
  bool taken = false;
  ASSERT_FALSE(opening->add(record_of(account(103, "Ana", "1")), taken));
  EXPECT_EQ(state_of(c.backend()), "idle");

  // An enquiry's rows are all in once it is shown, and its transaction is over.
  std::unique_ptr<record_cursor> found = c.store.find_number(101, err);
  ASSERT_TRUE(found && found->next(r));
  EXPECT_EQ(state_of(c.backend()), "idle");
}

TEST_F(DbStoreTest, AListShowsOneStateAndHoldsUpNoClerk) {
  std::string file;
  for (int n = 1; n <= 10000; ++n) file += account(n, "N", "1");
  import_into_database(file);
  clerk lister;
  store_error err;
  std::unique_ptr<record_cursor> list = lister.store.read_all(err);
  ASSERT_TRUE(list);
  account_record r;
  ASSERT_TRUE(list->next(r));
  // Another clerk changes, removes and opens while the list is shown; waiting on a lock the
  // list held would fail in a second.
  clerk other(clerk_conninfo() + " options='-c lock_timeout=1000'");
  EXPECT_FALSE(deposit(other.store, 2000, 5));
  int removed = 0;
  bool opened = false;
  EXPECT_FALSE(other.store.remove(10000, removed, opened));
  bool taken = false;
  EXPECT_FALSE(other.store.opening(err)->add(record_of(account(10001, "N", "1")), taken));
  int listed = 1;
  bool saw_10000 = false;
  while (list->next(r)) {
    ++listed;
    saw_10000 = saw_10000 || r.acc_no == 10000;
    if (r.acc_no == 2000) {
      EXPECT_EQ(r.amount, 1);
    }
  }
  EXPECT_FALSE(list->error());
  EXPECT_EQ(listed, 10000);
  EXPECT_TRUE(saw_10000);
  EXPECT_EQ(balances(2000), std::vector<float>{6});
  // A list left part way (its next batch asked for) leaves the connection to the next operation.
  list = lister.store.read_all(err);
  ASSERT_TRUE(list && list->next(r));
  list.reset();
  EXPECT_FALSE(deposit(lister.store, 1, 1));
  EXPECT_EQ(state_of(lister.backend()), "idle");
}

TEST_F(DbStoreTest, AReadingGivesOnlyTheFieldsItsFirstCallWants) {
  import_into_database(maria);
  clerk c;
  store_error err;
  std::unique_ptr<record_cursor> list = c.store.read_all(err);
  account_record r;
  r.citizenship_no = "kept";
  ASSERT_TRUE(list->next(r, fields_of({field_acc_no, field_name, field_phone})));
  EXPECT_EQ(r.acc_no, 101);
  EXPECT_EQ(r.name, "Maria");
  EXPECT_EQ(r.phone, 9171234567.0);
  EXPECT_EQ(r.citizenship_no, "kept");
  EXPECT_EQ(r.amount, 0);
  list = c.store.read_all(err);
  ASSERT_TRUE(list->next(r, fields_of({field_acc_no})));
  EXPECT_FALSE(list->next(r, all_fields));
  EXPECT_EQ(reason_of(list->error()), "a reading asked for fields it did not select");
}

TEST_F(DbStoreTest, ClerksDepositingAtOnceLoseNoDeposit) {
  import_into_database(account(101, "A", "0"));
  constexpr int deposits = 40;
  auto clerk_deposits = [] {
    clerk c;
    for (int i = 0; i < deposits; ++i) {
      store_error e = deposit(c.store, 101, 1);
      EXPECT_FALSE(e) << describe(e);
    }
  };
  std::thread first(clerk_deposits), second(clerk_deposits), third(clerk_deposits);
  first.join();
  second.join();
  third.join();
  EXPECT_EQ(balances(101), std::vector<float>{3 * deposits});
  EXPECT_EQ(journal_entries(), 1 + 3 * deposits);  // the import's marker, and each deposit
}

TEST_F(DbStoreTest, ClerksOpeningOneNumberAtOnceOpenItOnce) {
  constexpr int rounds = 15;
  constexpr int clerks = 4;
  std::atomic<int> opened{0};
  std::atomic<int> refused{0};
  std::barrier both_asked(clerks);
  auto clerk_opens = [&] {
    clerk c;
    for (int n = 1; n <= rounds; ++n) {
      store_error err;
      std::unique_ptr<account_opening> opening = c.store.opening(err);
      bool in_use = true;
      EXPECT_FALSE(opening->look_up(n, in_use));
      EXPECT_FALSE(in_use);
      both_asked.arrive_and_wait();  // every clerk has typed the other fields
      bool taken = false;
      EXPECT_FALSE(opening->add(record_of(account(n, "N", "1")), taken));
      (taken ? refused : opened)++;
      both_asked.arrive_and_wait();
    }
  };
  std::vector<std::thread> all;
  for (int i = 0; i < clerks; ++i) all.emplace_back(clerk_opens);
  for (std::thread& t : all) t.join();
  EXPECT_EQ(opened, rounds);
  EXPECT_EQ(refused, rounds * (clerks - 1));
  EXPECT_EQ(query_value("SELECT count(DISTINCT acc_no) = count(*) FROM quendavor.accounts"),
            "true");
}

TEST_F(DbStoreTest, RecordsChangedMeanwhileByHandAreAConflictAndNothingIsSaved) {
  import_into_database(account(101, "A", "1") + account(101, "B", "2"));
  clerk c;
  store_error err;
  std::unique_ptr<account_change> change = c.store.change(101, err);
  account_record r;
  while (change->next(r)) change->answer({.what = record_answer::kind::deposit, .amount = 5});
  run_sql("DELETE FROM quendavor.accounts WHERE name = 'B'");
  long entries = journal_entries();
  EXPECT_EQ(reason_of(change->commit()), "account 101 has fewer records than when it was shown");
  EXPECT_EQ(balances(101), std::vector<float>{1});
  EXPECT_EQ(journal_entries(), entries);
}

TEST_F(DbStoreTest, AnOpeningThatADamagedLineCutShortWouldTakeInOnExportIsNotSaved) {
  // The new account's number and name (typed as 1/2/3) would complete the balance and the date
  // of deposit of the cut-short line in an export, and the new account would be lost from it.
  const std::string cut_short = maria + "5 N 1/1/1 1 A C 1 T";
  import_into_database(cut_short);
  account_record careless = record_of(jose);
  careless.name = "1/2/3";
  clerk c;
  store_error err;
  bool taken = false;
  EXPECT_EQ(reason_of(c.store.opening(err)->add(careless, taken)),
            "the last damaged line of the accounts, cut short, would take the new account in; "
            "quendavor-db check shows the line");
  EXPECT_EQ(exported_from_database(), cut_short);
  // An ordinary account after the same line comes back as its own, and is saved.
  ASSERT_FALSE(c.store.opening(err)->add(record_of(jose), taken));
  EXPECT_EQ(exported_from_database(), cut_short + "\n" + jose);
}

TEST_F(DbStoreTest, AServerLostBetweenOperationsIsReachedAgainByTheNext) {
  import_into_database(maria);
  clerk c;
  run_sql("SELECT pg_terminate_backend(" + std::to_string(c.backend()) + ")");
  EXPECT_FALSE(c.store.check_can_change(false));
  run_sql("SELECT pg_terminate_backend(" + std::to_string(c.backend()) + ")");
  EXPECT_FALSE(deposit(c.store, 101, 1));
  run_sql("SELECT pg_terminate_backend(" + std::to_string(c.backend()) + ")");
  store_error err;
  std::unique_ptr<record_cursor> list = c.store.read_all(err);
  account_record r;
  ASSERT_TRUE(list && list->next(r)) << describe(err);
  EXPECT_EQ(r.amount, 5001);
}

TEST_F(DbStoreTest, AServerLostInTheMiddleOfAChangeLeavesNothingHalfDone) {
  import_into_database(maria);
  long entries = journal_entries();
  // Someone holds the account's row, so the clerk's change waits in its transaction, which
  // the server then loses.
  db_connection holder(superuser_conninfo());
  ASSERT_FALSE(holder.open());
  ASSERT_FALSE(holder.run("BEGIN"));
  ASSERT_FALSE(holder.run("SELECT FROM quendavor.accounts WHERE acc_no = 101 FOR UPDATE"));
  clerk c;
  int backend = c.backend();
  store_error committed;
  std::thread commit([&] { committed = deposit(c.store, 101, 250); });
  while (query_value("SELECT wait_event_type FROM pg_stat_activity WHERE pid = " +
                     std::to_string(backend)) != "Lock") {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run_sql("SELECT pg_terminate_backend(" + std::to_string(backend) + ")");
  commit.join();
  ASSERT_TRUE(committed);
  EXPECT_EQ(reason_of(committed),
            "the connection to the database was lost before the change was saved (terminating "
            "connection due to administrator command); asked again, the database does not have "
            "it, so it may be made again");
  ASSERT_FALSE(holder.run("ROLLBACK"));
  EXPECT_EQ(balances(101), std::vector<float>{5000});
  EXPECT_EQ(journal_entries(), entries);
  EXPECT_FALSE(deposit(c.store, 101, 1));  // the next operation works
  EXPECT_EQ(balances(101), std::vector<float>{5001});
}

TEST_F(DbStoreTest, ClerksMayDoWhatTheScreensNeedAndNoMore) {
  import_into_database(maria);
  clerk c;
  EXPECT_FALSE(deposit(c.store, 101, 1));
  db_connection& db = c.store.connection();
  struct refusal {
    const char* sql;
    std::string reason;
  };
  const refusal refused[] = {
      {"UPDATE quendavor.journal SET op = 'deposit'", "permission denied for table journal"},
      {"DELETE FROM quendavor.journal", "permission denied for table journal"},
      {"TRUNCATE quendavor.journal", "permission denied for table journal"},
      {"UPDATE quendavor.journal_text SET bytes = ''", "permission denied for table journal_text"},
      {"DELETE FROM quendavor.journal_text", "permission denied for table journal_text"},
      {"UPDATE quendavor.accounts SET name = 'x'", "permission denied for table accounts"},
      {"TRUNCATE quendavor.accounts", "permission denied for table accounts"},
      {"DELETE FROM quendavor.damaged", "permission denied for table damaged"},
      // What an import kept of a file is the import's: no clerk writes an export's bytes.
      {"UPDATE quendavor.accounts SET kept_text = '101 x'", "permission denied for table accounts"},
      {"UPDATE quendavor.accounts SET space_after = ' '", "permission denied for table accounts"},
      {"INSERT INTO quendavor.accounts (acc_no, name, dob_month, dob_day, dob_year, age, "
       "address, citizenship_no, phone, account_type, amount, deposit_month, deposit_day, "
       "deposit_year, kept_text) SELECT acc_no, name, dob_month, dob_day, dob_year, age, address, "
       "citizenship_no, phone, account_type, amount, deposit_month, deposit_day, deposit_year, "
       "'101 x' FROM quendavor.accounts",
       "permission denied for table accounts"},
      {"INSERT INTO quendavor.damaged (text, lines) VALUES ('x', 0)",
       "permission denied for table damaged"},
      {"UPDATE quendavor.imported_file SET last_position = 0",
       "permission denied for table imported_file"},
      {"UPDATE quendavor.schema_version SET version = 2",
       "permission denied for table schema_version"},
      {"CREATE TABLE quendavor.mine (x int)", "permission denied for schema quendavor"},
  };
  for (const refusal& r : refused) EXPECT_EQ(reason_of(db.run(r.sql)), r.reason) << r.sql;
  // Not even the schema's owner rewrites the journal.
  for (const char* sql :
       {"UPDATE quendavor.journal SET op = 'deposit'", "DELETE FROM quendavor.journal",
        "UPDATE quendavor.journal_text SET bytes = ''", "DELETE FROM quendavor.journal_text",
        "TRUNCATE quendavor.journal, quendavor.journal_text, quendavor.imported"}) {
    std::string verb = std::string(sql).substr(0, std::string(sql).find(' '));
    EXPECT_EQ(reason_of(superuser().run(sql)),
              "the journal is only ever added to: " + verb + " is refused")
        << sql;
  }
  // A role that may read but is no clerk is told so before the first question.
  run_sql(
      "DO $$ BEGIN CREATE ROLE quendavor_test_reader LOGIN; EXCEPTION WHEN OTHERS THEN NULL; END "
      "$$; GRANT USAGE ON SCHEMA quendavor TO quendavor_test_reader; GRANT SELECT ON ALL TABLES "
      "IN SCHEMA quendavor TO quendavor_test_reader");
  std::string reader = superuser_conninfo();
  reader.replace(reader.find("user=postgres"), 13, "user=quendavor_test_reader");
  clerk visitor(reader);
  EXPECT_EQ(reason_of(visitor.store.check_can_change(true)),
            "the database role quendavor_test_reader may not change accounts: it is no clerk of "
            "quendavor (quendavor-db init --clerk quendavor_test_reader)");
  EXPECT_TRUE(visitor.store.check_can_change(false));
  EXPECT_FALSE(c.store.check_can_change(true));
}

TEST_F(DbStoreTest, TheSchemaIsVersionedAndInitMayRunAgain) {
  init_report report;
  store_error again = init_schema(superuser(), {"quendavor_test_clerk"}, report);
  ASSERT_FALSE(again) << describe(again);
  EXPECT_FALSE(report.created);
  run_sql("UPDATE quendavor.schema_version SET version = 4");
  const std::string newer =
      "the database's accounts are kept in schema version 4, newer than this program's (3): use "
      "the quendavor that made it";
  EXPECT_EQ(reason_of(init_schema(superuser(), {}, report)), newer);
  db_store store(clerk_conninfo());
  EXPECT_EQ(reason_of(store.connect()), newer);
  // The schema before the import kept a file's own bytes: moved out and in again.
  run_sql("UPDATE quendavor.schema_version SET version = 1");
  const std::string older =
      "the database's accounts are kept in schema version 1, older than this program's (3): "
      "export them with the quendavor that made it, then init a new database and import them "
      "there";
  EXPECT_EQ(reason_of(init_schema(superuser(), {}, report)), older);
  EXPECT_EQ(reason_of(store.connect()), older);
  // Version 2 is upgraded in place by init (SchemaUpgradeTest shows it); the program says so.
  run_sql("UPDATE quendavor.schema_version SET version = 2");
  EXPECT_EQ(reason_of(store.connect()),
            "the database's accounts are kept in schema version 2, older than this program's "
            "(3): quendavor-db init upgrades it, keeping every account and entry");
  run_sql("UPDATE quendavor.schema_version SET version = 0");
  EXPECT_EQ(reason_of(store.connect()),
            "the schema's version row says 0, a version no quendavor made");
  run_sql("UPDATE quendavor.schema_version SET version = 3");
  EXPECT_FALSE(store.connect());
  // A database without the schema is named for what to do.
  db_store elsewhere(server_conninfo());
  EXPECT_EQ(reason_of(elsewhere.connect()),
            "the database holds no accounts of quendavor: run quendavor-db init");
}

TEST_F(DbStoreTest, TheCheckNamesEachProblemWithItsLineInAnExport) {
  import_into_database(maria + "junk\r\n" + account(7, std::string(60, 'n'), "1") + maria +
                       "cut short");
  std::vector<std::string> said;
  check_counts counts;
  ASSERT_FALSE(check_records(
      superuser(),
      [&said](long line, const std::string& message) {
        said.push_back(std::to_string(line) + ": " + message);
      },
      counts));
  EXPECT_EQ(said, (std::vector<std::string>{
                      "2: damaged: not a record; the program skips it and an export keeps it as "
                      "it is",
                      "3: name is 60 bytes long, over its limit of 59",
                      "4: account number 101 is used on line 1 too",
                      "5: damaged: not a record; the program skips it and an export keeps it as "
                      "it is"}));
  EXPECT_EQ(counts.records, 3);
  EXPECT_EQ(counts.problems(), 4);
}

}  // namespace
}  // namespace quendavor::testing
