// Fuzzes the record reader with any bytes as record.dat. Besides crashes, hangs and sanitizer
// reports, it fails when a byte of the file is neither white space nor part of exactly one
// record or damaged stretch, when the fast path and the general parser disagree on a line, or
// when a line written in the line format does not read back as a record written the same way.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "records/number_grammar.h"
#include "records/record_line.h"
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
  return 0;
}
