// quendavor-check [FILE]: reads a record file (record.dat in the working directory unless a path
// is given) with the program's own reader and reports, a line each with its line number, every
// damaged line, every account number used more than once, every word over its limit and every
// number a rewrite would write otherwise. Never writes. Exit status 0 when the file is clean,
// 1 when something was reported, 2 when the file cannot be read.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "records/number_text.h"
#include "records/record_line.h"
#include "records/record_reader.h"

namespace {

using namespace quendavor;

// Tallies for the closing summary; main() calls the file clean when all of them but records are
// zero.
struct counts {
  long records = 0;
  long damaged = 0;
  long duplicates = 0;
  long long_words = 0;
  long numbers = 0;
  long layouts = 0;
};

// Gathers the findings on one file. The reader calls damaged() from within next(), main() passes
// each record it gets back to record(), and finish() has to come after the last of them, because a
// repeated account number shows only once all are known. Damaged lines and faults within a record
// are printed as they are met, repeated numbers at the end.
class checker : public damaged_text_sink {
 public:
  explicit checker(std::string name) : name_(std::move(name)) {}

  void damaged(std::string_view, long line, bool first) override {
    // A damaged stretch can arrive in several pieces; only its first is reported, so it counts
    // once however long it is.
    if (!first) return;
    report(line, "damaged: not a record; the program skips it and a rewrite keeps it as it is");
    ++counts_.damaged;
  }

  void record(parsed_record& parsed, long line) {
    ++counts_.records;
    numbers_.emplace_back(parsed.acc_no, line);
    const auto& f = parsed.fields;
    struct word_limit {
      record_field field;
      const char* name;
      std::size_t limit;
    };
    for (const word_limit& w :
         {word_limit{field_name, "name", name_limit},
          word_limit{field_address, "address", address_limit},
          word_limit{field_citizenship_no, "citizenship number", citizenship_no_limit},
          word_limit{field_account_type, "account type", account_type_limit}}) {
      // A word exactly at its limit passes. The size is in bytes, so a letter that takes two bytes
      // counts as two.
      if (f[w.field].size() > w.limit) {
        report(line, std::string(w.name) + " is " + std::to_string(f[w.field].size()) +
                         " characters long, over its limit of " + std::to_string(w.limit));
        ++counts_.long_words;
      }
    }
    account_record record;
    store_record(parsed, record);
    // Shared by all the numbers below: each written form is compared before the next one
    // overwrites it.
    char text[fixed_room];
    // Compares the spelling, not the value: an account number stored as 007 is read as 7, written
    // as 7 and therefore reported.
    auto number = [&](record_field field, std::string_view written) {
      if (f[field] == written) return;
      report(line, "the number \"" + std::string(f[field]) + "\" is written \"" +
                       std::string(written) + "\" by a rewrite");
      ++counts_.numbers;
    };
    // The writer returns the end of what it wrote, so the length is that pointer less the start of
    // text.
    auto integer = [&](record_field field, int value) {
      number(field, {text, static_cast<std::size_t>(write_integer(text, value) - text)});
    };
    auto real = [&](record_field field, double value) {
      number(field, {text, static_cast<std::size_t>(write_fixed(text, value, 6) - text)});
    };
    long before = counts_.numbers;
    integer(field_acc_no, record.acc_no);
    integer(field_dob_month, record.dob.month);
    integer(field_dob_day, record.dob.day);
    integer(field_dob_year, record.dob.year);
    integer(field_age, record.age);
    real(field_phone, record.phone);
    real(field_amount, record.amount);
    integer(field_deposit_month, record.deposit_date.month);
    integer(field_deposit_day, record.deposit_date.day);
    integer(field_deposit_year, record.deposit_date.year);
    std::string canonical;
    append_record_line(canonical, record);
    // Drops the line end, which parsed.text does not include.
    canonical.pop_back();
    // A number spelled otherwise already makes the two texts differ, so the layout is judged only
    // when this record's ten numbers all matched; otherwise one cause would be reported twice.
    if (counts_.numbers == before && parsed.text != canonical) {
      report(line,
             "not laid out as the line format writes it (blanks or line ends); a rewrite "
             "writes it as one line");
      ++counts_.layouts;
    }
  }

  void finish() {
    // Sorts by number and then by line, so equal numbers stand together, the earliest line first.
    std::sort(numbers_.begin(), numbers_.end());
    std::vector<std::pair<long, std::string>> found;  // by line
    for (std::size_t i = 1; i < numbers_.size(); ++i) {
      if (numbers_[i].first != numbers_[i - 1].first) continue;
      std::size_t first = i - 1;
      while (first > 0 && numbers_[first - 1].first == numbers_[i].first) --first;
      found.emplace_back(numbers_[i].second, "account number " + std::to_string(numbers_[i].first) +
                                                 " is used on line " +
                                                 std::to_string(numbers_[first].second) + " too");
    }
    // The messages were found in the order of account numbers; this puts them in the order of
    // lines.
    std::sort(found.begin(), found.end());
    for (const auto& [line, message] : found) report(line, message);
    counts_.duplicates = static_cast<long>(found.size());
  }

  const counts& totals() const { return counts_; }

 private:
  void report(long line, const std::string& message) {
    std::printf("%s:%ld: %s\n", name_.c_str(), line, message.c_str());
  }

  std::string name_;
  counts counts_;
  // Gains an entry for each record and is read only in finish(), so it grows with the file.
  std::vector<std::pair<int, long>> numbers_;  // account number, line
};

}  // namespace

int main(int argc, char** argv) {
  // Whatever starts with a dash is taken for an option, so a file named -x has to be given as
  // ./-x.
  if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || argv[1][0] == '-'))) {
    std::fprintf(stderr,
                 "usage: quendavor-check [FILE]\n"
                 "Checks a record file (record.dat here unless FILE is given); never "
                 "writes.\n");
    return argc == 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
  }
  std::string path = argc == 2 ? argv[1] : std::string(record_file);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "quendavor-check: cannot read %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return 2;
  }
  // Declared before the reader, which is given its address, so that it outlives the reader.
  checker check(path);
  record_reader reader(fd, &check);
  parsed_record parsed;
  record_reader::result r;
  while ((r = reader.next(parsed)) == record_reader::result::record) {
    check.record(parsed, reader.record_line());
  }
  close(fd);
  if (r == record_reader::result::error) {
    // Takes the error from the reader rather than from errno, which close() may have changed.
    std::fprintf(stderr, "quendavor-check: cannot read %s: %s\n", path.c_str(),
                 std::strerror(reader.error()));
    return 2;
  }
  // Reached only when the whole file was read; after a read error neither repeated numbers nor a
  // summary are printed.
  check.finish();
  const counts& c = check.totals();
  // One record can add to several of these, so the sum counts findings, not lines.
  long problems = c.damaged + c.duplicates + c.long_words + c.numbers + c.layouts;
  if (problems == 0) {
    std::printf("%s: %ld records, clean\n", path.c_str(), c.records);
    return 0;
  }
  std::printf(
      "%s: %ld records; %ld damaged lines, %ld account numbers used again, %ld words "
      "over their limits, %ld numbers and %ld lines a rewrite would write otherwise\n",
      path.c_str(), c.records, c.damaged, c.duplicates, c.long_words, c.numbers, c.layouts);
  return 1;
}
