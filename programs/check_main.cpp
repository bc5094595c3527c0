// quendavor-check [FILE]: reads a record file (record.dat in the working directory unless a path
// is given) with the program's own reader and reports, a line each with its line number, every
// damaged line, every account number used more than once, every word over its limit and every
// number a rewrite would write otherwise (a rewrite keeps as they stand the records that follow
// damaged text within its reach, so those are not reported). Never writes, never waits on a FIFO or
// a device, and its memory does not grow with the file. Exit status 0 when the file is clean, 1
// when something was reported, 2 when the file cannot be read.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/shown_text.h"
#include "console/terminal.h"
#include "files/regular_file.h"
#include "programs/about.h"
#include "records/check_findings.h"
#include "records/file_layout.h"
#include "records/number_text.h"
#include "records/record_fields.h"
#include "records/record_line.h"
#include "records/record_reader.h"

namespace {

using namespace quendavor;

struct counts {
  long records = 0;
  long damaged = 0;
  long duplicates = 0;
  long long_words = 0;
  long numbers = 0;
  long layouts = 0;
};

void report(const std::string& name, long line, const std::string& message) {
  std::printf("%s:%ld: %s\n", name.c_str(), line, message.c_str());
}

std::string written_form(const field_description& f, const account_record& record) {
  if (f.kind == field_kind::word) return record.*f.word;
  char text[3 * fixed_room];
  return {text, static_cast<std::size_t>(write_field(text, f, record) - text)};
}

// The checks of each record on its own, and of each damaged line, in file order.
class line_checks {
 public:
  // What the file holds is quoted as display shows stored text.
  line_checks(std::string name, text_display display) : name_(std::move(name)), display_(display) {}

  void damaged(long line, bool first) {
    if (!first) return;
    report(name_, line, finding_text(check_finding::damaged, {"a rewrite"}));
    ++counts_.damaged;
  }

  // kept: a rewrite keeps the record as the file holds it, however the line format spells it.
  void record(parsed_record& parsed, long line, bool kept) {
    ++counts_.records;
    account_record record;
    store_record(parsed, record);
    if (kept) {
      for (std::size_t i = 0; i < field_count; ++i) check_length(parsed, i, line);
      return;
    }
    long before = counts_.numbers;
    for (std::size_t i = 0; i < field_count; ++i) {
      const field_description& f = record_fields[i];
      std::string_view text = parsed.field(i);
      if (f.kind == field_kind::word) {
        check_length(parsed, i, line);
        continue;
      }
      std::string written = written_form(f, record);
      if (text != written) {
        report(
            name_, line,
            finding_text(check_finding::number_respelled, {shown_text(text, display_), written}));
        ++counts_.numbers;
      }
    }
    if (counts_.numbers == before && parsed.text != record_line_text(record)) {
      report(name_, line, finding_text(check_finding::not_laid_out, {}));
      ++counts_.layouts;
    }
  }

  counts& totals() { return counts_; }

 private:
  void check_length(const parsed_record& parsed, std::size_t i, long line) {
    const field_description& f = record_fields[i];
    std::size_t bytes = parsed.field(i).size();
    if (f.kind != field_kind::word || bytes <= f.limit) return;
    report(name_, line,
           finding_text(check_finding::over_limit,
                        {f.name, std::to_string(bytes), std::to_string(f.limit)}));
    ++counts_.long_words;
  }

  std::string name_;
  text_display display_;
  counts counts_;
};

// Finds account numbers used more than once without holding one entry per record of a large
// file: the numbers are taken in ranges small enough for a bounded table, a pass over the file
// for each range. Reports each later use, with the line of the first.
class duplicate_finder {
 public:
  static constexpr std::size_t most_entries = 128 * 1024;  // 3 MiB of entries

  // Counts the records of each range of 65536 numbers, and keeps every pair while they fit.
  void first_pass(int acc_no, long line) {
    ++per_range_[range_of(acc_no)];
    if (entries_.size() < most_entries) {
      entries_.push_back({acc_no, line});
    } else {
      all_kept_ = false;
    }
  }

  // Reports every duplicate; read_again(keep) reads the file once more, handing keep each
  // record's number and line. False when a pass could not read the file.
  template <typename ReadAgain>
  bool report_all(const std::string& name, ReadAgain read_again, long& reported) {
    if (all_kept_) {
      report_sorted(name, reported);
      return true;
    }
    std::size_t range = 0;
    while (range < per_range_.size()) {
      std::size_t first = range;
      std::size_t total = per_range_[range++];
      while (range < per_range_.size() && total + per_range_[range] <= most_entries) {
        total += per_range_[range++];
      }
      if (total == 0) continue;
      if (total > most_entries) {  // one range alone: a table of its 65536 numbers
        std::vector<long> first_line(1 << 16, 0);
        bool read = read_again([&](int acc_no, long line) {
          if (range_of(acc_no) != first) return;
          long& seen = first_line[static_cast<std::uint32_t>(acc_no) & 0xffff];
          if (seen == 0) {
            seen = line;
          } else {
            report_one(name, acc_no, line, seen, reported);
          }
        });
        if (!read) return false;
        continue;
      }
      entries_.clear();
      bool read = read_again([&](int acc_no, long line) {
        std::size_t r = range_of(acc_no);
        if (r >= first && r < range) entries_.push_back({acc_no, line});
      });
      if (!read) return false;
      report_sorted(name, reported);
    }
    return true;
  }

 private:
  struct entry {
    int acc_no;
    long line;
    long first = 0;  // once reported: the line of the first use
  };
  static std::size_t range_of(int acc_no) { return static_cast<std::uint32_t>(acc_no) >> 16; }

  static void report_one(const std::string& name, int acc_no, long line, long first,
                         long& reported) {
    report(
        name, line,
        finding_text(check_finding::used_again, {std::to_string(acc_no), std::to_string(first)}));
    ++reported;
  }

  // Reports the duplicates among entries_, by line.
  void report_sorted(const std::string& name, long& reported) {
    std::sort(entries_.begin(), entries_.end(), [](const entry& a, const entry& b) {
      return a.acc_no != b.acc_no ? a.acc_no < b.acc_no : a.line < b.line;
    });
    // Each later use is kept, with the line of the first use, at the front.
    std::size_t kept = 0;
    for (std::size_t i = 0, first = 0; i < entries_.size(); ++i) {
      if (entries_[i].acc_no != entries_[first].acc_no) first = i;
      if (i != first)
        entries_[kept++] = {entries_[i].acc_no, entries_[i].line, entries_[first].line};
    }
    entries_.resize(kept);
    std::sort(entries_.begin(), entries_.end(),
              [](const entry& a, const entry& b) { return a.line < b.line; });
    for (const entry& e : entries_) report_one(name, e.acc_no, e.line, e.first, reported);
    entries_.clear();
  }

  std::vector<std::size_t> per_range_ = std::vector<std::size_t>(1 << 16, 0);
  std::vector<entry> entries_;
  bool all_kept_ = true;
};

// The first pass reads the file as a rewrite lays it out, so that a record the rewrite keeps as
// it stands (after damaged text, within its reach) is not reported as one it writes otherwise.
class first_pass : private file_layout::sink {
 public:
  first_pass(int fd, line_checks& checks, duplicate_finder& duplicates)
      : checks_(checks), duplicates_(duplicates), layout_(fd, *this) {}

  record_reader::result run() { return layout_.run(); }
  int error() { return layout_.reader().error(); }

 private:
  void record(std::int64_t, parsed_record& parsed, bool kept) override {
    long line = layout_.reader().record_line();
    checks_.record(parsed, line, kept);
    duplicates_.first_pass(parsed.values.acc_no, line);
  }
  void damaged(std::int64_t, std::string_view, long line, bool first) override {
    checks_.damaged(line, first);
  }
  void damaged_whole(std::int64_t, bool) override {}
  void kept_space(std::int64_t, std::string_view) override {}

  line_checks& checks_;
  duplicate_finder& duplicates_;
  file_layout layout_;
};

int cannot_read(const std::string& path, const std::string& why) {
  std::fprintf(stderr, "quendavor-check: cannot read %s: %s\n", path.c_str(), why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* usage =
      "usage: quendavor-check [FILE]\n"
      "       quendavor-check --help | --version\n"
      "Checks a record file (record.dat here unless FILE is given); never writes.\n"
      "More in the manual page: man quendavor-check.\n";
  if (answered_about(argc, argv, "quendavor-check", usage)) return 0;
  // A file whose name starts with '-' is named ./-name.
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::fputs(usage, stderr);
    return 2;
  }
  std::string path = argc == 2 ? argv[1] : std::string(record_file);
  store_error err;
  int fd = open_regular_file(path.c_str(), O_RDONLY, 0, err);
  if (fd < 0) {
    if (err.kind != nullptr)
      return cannot_read(path, std::string("it is ") + err.kind + ", not a regular file");
    return cannot_read(path, std::strerror(err.error));
  }
  line_checks checks(path, text_display_of(STDOUT_FILENO));
  duplicate_finder duplicates;
  parsed_record parsed;
  record_reader::result r;
  {
    first_pass pass(fd, checks, duplicates);
    if ((r = pass.run()) == record_reader::result::error) {
      close(fd);
      return cannot_read(path, std::strerror(pass.error()));
    }
  }
  counts& c = checks.totals();
  int read_error = 0;
  auto read_again = [&](auto keep) {
    if (lseek(fd, 0, SEEK_SET) != 0) {
      read_error = errno;
      return false;
    }
    record_reader reader(fd, nullptr);
    while ((r = reader.next(parsed)) == record_reader::result::record) {
      keep(parsed.values.acc_no, reader.record_line());
    }
    read_error = reader.error();
    return r != record_reader::result::error;
  };
  bool read = duplicates.report_all(path, read_again, c.duplicates);
  close(fd);
  if (!read) return cannot_read(path, std::strerror(read_error));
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
