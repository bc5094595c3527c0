// Fuzzes the ways the record reader reads, with any bytes as record.dat: with the fast path's
// SSE2 instructions and with AVX2 and BMI2 (where the processor has them), each buffer size,
// and read ahead by threads in pieces of 16 to 271 bytes, so pieces are cut everywhere. Besides
// crashes, hangs and sanitizer reports, it fails when two ways hand on other records (their
// offsets, lines, texts, whether each is written back as it stands), other damaged text or
// other white space between them, or end otherwise, or when the SSE2 fast path reads a record
// otherwise than the general parser.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "records/instruction_set.h"
#include "records/record_reader.h"

namespace {

using namespace quendavor;

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "reading ways fuzz: %s\n", why);
  std::abort();
}

// What a reading hands on, in order: each record's offset, line, text and whether it is
// written back as it stands; each damaged stretch's line, the offset of its record and its
// text; the white space between them (both handed on in pieces that depend on how the file is
// read, so joined here).
class reading_log : public damaged_text_sink, public white_space_sink {
 public:
  void damaged(std::string_view text, long line, bool first) override {
    if (first) {
      log += "\nD" + std::to_string(line) + "@" + std::to_string(reader->damaged_record_offset()) +
             ":";
    }
    log += text;
    in_white_space = false;
  }
  void white_space(std::string_view blanks) override {
    if (!in_white_space) log += "\nW:";
    log += blanks;
    in_white_space = true;
  }
  std::string log;
  bool in_white_space = false;
  const record_reader* reader = nullptr;
};

bool same_bits(const void* a, const void* b, std::size_t size) {
  return std::memcmp(a, b, size) == 0;
}

// The record as the general parser reads its own text.
void hold_to_general_parser(parsed_record& parsed) {
  std::string alone = std::string(parsed.text) + "\n";
  parsed_record general;
  long newlines = 0;
  if (parse_record_generally(alone.data(), alone.data() + alone.size(), true, general, newlines) !=
      parse_result::complete) {
    fail("the general parser refuses a record the reader took");
  }
  account_record a;
  account_record b;
  store_record(parsed, a);
  store_record(general, b);
  if (a.acc_no != b.acc_no || a.name != b.name || a.age != b.age || a.address != b.address ||
      a.citizenship_no != b.citizenship_no || a.account_type != b.account_type ||
      !same_bits(&a.phone, &b.phone, sizeof a.phone) ||
      !same_bits(&a.amount, &b.amount, sizeof a.amount) || a.dob.month != b.dob.month ||
      a.dob.day != b.dob.day || a.dob.year != b.dob.year ||
      a.deposit_date.month != b.deposit_date.month || a.deposit_date.day != b.deposit_date.day ||
      a.deposit_date.year != b.deposit_date.year) {
    fail("the fast path and the general parser disagree");
  }
}

std::string reading_of(int fd, std::size_t buffer, instruction_set set, std::size_t piece_size) {
  use_instruction_set(set);
  read_ahead_settings().from_size = piece_size > 0 ? 0 : off_t{1} << 62;
  read_ahead_settings().piece_size = piece_size;
  reading_log log;
  if (lseek(fd, 0, SEEK_SET) != 0) fail("lseek");
  record_reader reader(fd, &log, -1, buffer);
  log.reader = &reader;
  reader.want_canonical();
  reader.white_space(&log);
  parsed_record parsed;
  record_reader::result r;
  while ((r = reader.next(parsed)) == record_reader::result::record) {
    log.in_white_space = false;
    log.log += "\nR" + std::to_string(reader.record_offset()) + "@" +
               std::to_string(reader.record_line()) + (is_canonical(parsed) ? "=" : "~") + ":" +
               std::string(parsed.text);
    if (set == instruction_set::sse2 && piece_size == 0) hold_to_general_parser(parsed);
  }
  log.log += r == record_reader::result::end ? "\nend" : "\nerror";
  log.log += reader.ends_with_newline() ? " newline " : " ";
  log.log += std::to_string(reader.unfinished_from()) + " " + std::to_string(reader.bytes_read());
  use_instruction_set(best_instruction_set());
  read_ahead_settings() = read_ahead{};
  return log.log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t buffer = 1 + data[0] % 200;  // small buffers make the reader refill and grow
  std::size_t piece_size = 16 + data[size - 1];
  std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
  int fd = memfd_create("record.dat", 0);
  if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
    if (fd >= 0) close(fd);
    return 0;
  }
  std::string sse2 = reading_of(fd, buffer, instruction_set::sse2, 0);
  instruction_set best = best_instruction_set();
  if (best != instruction_set::sse2 && reading_of(fd, buffer, best, 0) != sse2) {
    fail("the instruction sets read the file otherwise");
  }
  if (reading_of(fd, buffer, best, piece_size) != sse2) {
    fail("the file read ahead in pieces reads otherwise");
  }
  close(fd);
  return 0;
}
