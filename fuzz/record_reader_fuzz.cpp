// Fuzzes the record reader with any bytes as record.dat. Besides crashes, hangs and sanitizer
// reports, it fails when a byte of the file is neither white space nor part of exactly one
// record or damaged stretch, when the fast path and the general parser disagree on a line, or
// when a line written in the line format does not read back as a record written the same way.
// And for the whole file: rewritten (with no change, or with a change to one account), it must
// read back as the same records (the account's changed) and the same damaged bytes, or the
// change be refused and record.dat left as it was; a second rewrite changes nothing; and the
// journal of it all verifies.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "file_store/journal_check.h"
#include "file_store/record_files.h"
#include "files/file_system.h"
#include "records/number_grammar.h"
#include "records/record_line.h"
#include "records/record_parser.h"
#include "records/record_reader.h"

namespace {

using namespace quendavor;

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "record reader fuzz: %s\n", why);
  std::abort();
}

class coverage : public damaged_text_sink {
 public:
  explicit coverage(std::string_view file) : file_(file) {}
  // Each piece handed on must come next in the file, after white space only.
  void take(std::string_view piece) {
    if (piece.empty()) return;
    std::size_t found = file_.find(piece, next_);
    if (found == std::string_view::npos) fail("a piece is not in the file");
    for (std::size_t i = next_; i < found; ++i) {
      if (!is_space(static_cast<unsigned char>(file_[i]))) fail("bytes of the file were lost");
    }
    next_ = found + piece.size();
  }
  void damaged(std::string_view text, long, bool) override { take(text); }
  void finish() {
    for (std::size_t i = next_; i < file_.size(); ++i) {
      if (!is_space(static_cast<unsigned char>(file_[i]))) fail("bytes at the end were lost");
    }
  }

 private:
  std::string_view file_;
  std::size_t next_ = 0;
};

bool same(const account_record& a, const account_record& b) {
  return a.acc_no == b.acc_no && a.name == b.name && a.dob.month == b.dob.month &&
         a.dob.day == b.dob.day && a.dob.year == b.dob.year && a.age == b.age &&
         a.address == b.address && a.citizenship_no == b.citizenship_no &&
         std::memcmp(&a.phone, &b.phone, sizeof a.phone) == 0 && a.account_type == b.account_type &&
         std::memcmp(&a.amount, &b.amount, sizeof a.amount) == 0 &&
         a.deposit_date.month == b.deposit_date.month && a.deposit_date.day == b.deposit_date.day &&
         a.deposit_date.year == b.deposit_date.year;
}

// The real file system, but fsync does nothing: the fuzzer tries logic, not disks.
class quick_files : public file_system {
 public:
  int fsync(int) override { return 0; }
};

char own_folder[] = "/tmp/quendavor-reader-fuzz-XXXXXX";

void remove_own_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(own_folder, ignored);
}

void enter_own_folder() {
  static bool entered = false;
  if (entered) return;
  if (mkdtemp(own_folder) == nullptr || chdir(own_folder) != 0) std::abort();
  std::atexit(remove_own_folder);
  entered = true;
}

// What a file reads as: each record as the line format writes it, and each damaged stretch.
struct reading {
  std::vector<std::string> records, damaged;
  std::vector<int> numbers;
};

reading read_whole(const std::string& file) {
  class kept : public damaged_text_sink {
   public:
    void damaged(std::string_view text, long, bool first) override {
      if (first) stretches.emplace_back();
      stretches.back() += text;
    }
    std::vector<std::string> stretches;
  } sink;
  reading r;
  record_reader reader(file, &sink);
  parsed_record parsed;
  while (reader.next(parsed) == record_reader::result::record) {
    account_record record;
    store_record(parsed, record);
    std::string line;
    append_record_line(line, record);
    r.records.push_back(line);
    r.numbers.push_back(record.acc_no);
  }
  r.damaged = sink.stretches;
  return r;
}

std::string record_dat() {
  std::ifstream in("record.dat", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Rewrites record.dat; with acc_no set, every record of it gets one more on its balance, or,
// with remove, is left out, and the change is journaled as the program journals it.
store_error rewrite(const int* acc_no, bool remove) {
  record_rewrite file(nullptr);
  if (store_error err = file.open()) return err;
  journal_change change;
  account_record record;
  while (acc_no != nullptr && file.find(*acc_no, record)) {
    change.before.add(file.found_text());
    if (remove) continue;
    record.amount += 1;
    change.after.add(file.write(record));
    change.amounts.push_back("1.000000");
  }
  if (change.before.count() == 0) return file.commit(nullptr);
  change.op = remove ? "remove" : "deposit";
  change.account = *acc_no;
  return file.commit(&change);
}

// The property of whole files, on file.
void check_whole_file(const std::string& file, unsigned char choice) {
  enter_own_folder();
  static quick_files files_without_sync;
  use_file_system(&files_without_sync);
  for (const char* name : {"record.dat", "new.dat", "journal.jsonl", "journal.head"}) {
    std::remove(name);
  }
  {
    std::ofstream out("record.dat", std::ios::binary);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
  }
  reading before = read_whole(file);
  if (rewrite(nullptr, false)) fail("a rewrite of no change failed");
  std::string once = record_dat();
  reading after = read_whole(once);
  if (after.records != before.records) fail("a rewrite changed the records");
  if (after.damaged != before.damaged) fail("a rewrite changed the damaged bytes");
  if (rewrite(nullptr, false) || record_dat() != once) fail("a second rewrite changed the file");
  if (!before.numbers.empty()) {
    int acc_no = before.numbers[(choice / 2) % before.numbers.size()];
    bool remove = choice % 2 == 1;
    reading expected;
    expected.damaged = before.damaged;
    for (std::size_t i = 0; i < before.records.size(); ++i) {
      if (before.numbers[i] != acc_no) {
        expected.records.push_back(before.records[i]);
      } else if (!remove) {
        account_record record;
        parsed_record parsed;
        long newlines = 0;
        const std::string& line = before.records[i];
        if (parse_record(line.data(), line.data() + line.size(), true, parsed, newlines) !=
            parse_result::complete) {
          fail("a written line does not read back");
        }
        store_record(parsed, record);
        record.amount += 1;
        std::string again;
        append_record_line(again, record);
        expected.records.push_back(again);
      }
    }
    if (rewrite(&acc_no, remove)) {
      if (record_dat() != once) fail("a change refused changed record.dat");
    } else {
      reading changed = read_whole(record_dat());
      if (changed.records != expected.records) fail("a change made other records than its own");
      if (changed.damaged != expected.damaged) fail("a change changed the damaged bytes");
    }
  }
  // Every change written was journaled: the journal verifies, its last entry undone in
  // thought giving back the record.dat it started from.
  if (access("journal.jsonl", F_OK) == 0 &&
      verify_journal(nullptr).result != journal_report::verdict::clean) {
    fail("the journal does not verify");
  }
  use_file_system(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t buffer = 1 + data[0] % 200;  // small buffers make the reader refill and grow
  std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
  int fd = memfd_create("record.dat", 0);
  if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size()) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    return 0;
  }
  coverage pieces(file);
  record_reader reader(fd, &pieces, -1, buffer);
  parsed_record parsed;
  record_reader::result r;
  while ((r = reader.next(parsed)) == record_reader::result::record) {
    // The record's bytes, as read, come next in the file.
    std::string text(parsed.text);
    pieces.take(parsed.text);
    account_record record;
    bool canonical = is_canonical(parsed);
    store_record(parsed, record);
    std::string line;
    append_record_line(line, record);
    if (canonical && line != text + "\n") fail("a line called canonical is written otherwise");
    // The general parser reads the record's own text as the same record.
    std::string alone = text + "\n";
    parsed_record general;
    long newlines = 0;
    if (parse_record_generally(alone.data(), alone.data() + alone.size(), true, general,
                               newlines) != parse_result::complete) {
      fail("the general parser refuses a record the reader took");
    }
    account_record general_record;
    store_record(general, general_record);
    if (!same(record, general_record)) fail("the fast path and the general parser disagree");
    // A line written in the line format reads back as a record that is written the same way
    // again (the six decimals of "%f" may round a value once, never twice).
    parsed_record again;
    if (parse_record(line.data(), line.data() + line.size(), true, again, newlines) !=
        parse_result::complete) {
      fail("a written line does not read back");
    }
    // The fast path takes every line the line format writes within its reach: 128 bytes, no
    // number longer than 47 characters, and finite reals (inf and nan go the general way).
    bool in_reach =
        line.size() <= 128 && std::isfinite(record.phone) && std::isfinite(record.amount);
    for (std::size_t start = 0, blank; in_reach && start < line.size(); start = blank + 1) {
      blank = line.find_first_of(" \n", start);
      in_reach = blank - start <= 47;
    }
    if (in_reach && !is_canonical(again)) fail("a written line is not called canonical");
    account_record reread;
    store_record(again, reread);
    std::string line_again;
    append_record_line(line_again, reread);
    if (line_again != line) fail("a written line, read back, is written otherwise");
  }
  close(fd);
  if (r == record_reader::result::error) fail("a read error from memory");
  pieces.finish();
  // The whole file's property takes files and the journal: one input in four, so the reader's
  // own properties keep most of the time.
  if (data[0] % 4 == 0)
    check_whole_file(std::string(file), static_cast<unsigned char>(data[0] / 4));
  return 0;
}
