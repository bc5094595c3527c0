#include "programs/journal_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>

#include "db_store/db_history.h"
#include "file_store/journal_check.h"
#include "file_store/journal_file.h"
#include "files/file_system.h"
#include "files/regular_file.h"
#include "journal/history.h"

namespace quendavor {
namespace {

const std::string journal_path(journal_file);

// The text of an entry, given in pieces, written to out as display shows stored text, then a
// newline. A piece ends before a character whose bytes run past it, so a character is never
// judged cut short where only the piece ends.
class shown_pieces : public entry_text {
 public:
  shown_pieces(std::ostream& out, text_display display) : out_(out), display_(display) {}
  void piece(std::string_view bytes) override {
    while (!bytes.empty()) {
      std::size_t take = std::min(bytes.size(), sizeof chunk_ - kept_);
      std::memcpy(chunk_ + kept_, bytes.data(), take);
      bytes.remove_prefix(take);
      std::size_t size = kept_ + take;
      std::size_t whole = size;
      if (display_.terminal) {
        // Back to the first byte of the last character, if that character may go on.
        std::size_t back = 0;
        while (back < 3 && back < size &&
               (static_cast<unsigned char>(chunk_[size - 1 - back]) & 0xC0) == 0x80) {
          ++back;
        }
        if (back < size && static_cast<unsigned char>(chunk_[size - 1 - back]) >= 0xC0) {
          whole = size - 1 - back;
        }
      }
      out_ << shown_text(std::string_view(chunk_, whole), display_, room_);
      kept_ = size - whole;
      std::memmove(chunk_, chunk_ + whole, kept_);
    }
  }
  void end() override {
    if (kept_ > 0) out_ << shown_text(std::string_view(chunk_, kept_), display_, room_);
    kept_ = 0;
    out_ << '\n';
  }

 private:
  std::ostream& out_;
  text_display display_;
  char chunk_[64 * 1024];
  std::size_t kept_ = 0;  // bytes of a character cut by the end of the last piece
  std::string room_;
};

// journal.jsonl, run through a line at a time, each line as a stream.
class file_journal : public history_journal {
 public:
  explicit file_journal(int account) : account_(account) {}

  bool through(entry_sink& sink, const std::function<bool(const entry_read&)>& took,
               entry_text* text, std::ostream& err) override {
    store_error failure;
    int fd = open_regular_file(journal_path.c_str(), O_RDONLY, 0, failure);
    if (fd < 0) {
      err << "quendavor-journal: " << describe(failure) << '\n';
      return false;
    }
    journal_stream lines(fd);
    while (lines.next_line()) {
      entry_read read = read_entry(lines, &sink);
      lines.skip_rest();
      if (!lines.ended_by_newline() && !read.is_entry) break;  // never finished
      if (read.is_entry && took(read) && text != nullptr) {
        copy(fd, lines.line_start(), lines.line_end() - (lines.ended_by_newline() ? 1 : 0), *text);
        text->end();
      }
    }
    int read_error = lines.error();
    files().close(fd);
    if (read_error != 0) {
      err << "quendavor-journal: " << describe(failed_step("read", journal_path, read_error))
          << '\n';
      return false;
    }
    return true;
  }

  bool now(std::string& digest, account_lines& lines) override {
    return !read_account_now(account_, digest,
                             [&lines](std::string_view line) { lines.add(line); });
  }

 private:
  // The bytes from start to end of fd, to text in pieces.
  static void copy(int fd, off_t start, off_t end, entry_text& text) {
    char chunk[64 * 1024];
    while (start < end) {
      auto want = static_cast<std::size_t>(std::min<off_t>(end - start, sizeof chunk));
      ssize_t got = pread(fd, chunk, want, start);
      if (got <= 0) break;
      start += got;
      text.piece(std::string_view(chunk, static_cast<std::size_t>(got)));
    }
  }

  int account_;
};

// The journal table, in one snapshot for every pass.
class database_journal : public history_journal {
 public:
  database_journal(db_connection& db, int account) : history_(db, account) {}
  store_error open() { return history_.open(); }

  bool through(entry_sink& sink, const std::function<bool(const entry_read&)>& took,
               entry_text* text, std::ostream& err) override {
    store_error failure = history_.through(sink, took, text);
    if (failure) err << "quendavor-journal: " << describe(failure) << '\n';
    return !failure;
  }

  bool records_addresses() const override { return true; }

  bool now(std::string& digest, account_lines& lines) override {
    digest.clear();
    return !history_.rows_now([&lines](std::string_view line) { lines.add(line); });
  }

 private:
  db_history history_;
};

// A row of the table, the text it takes from the journal as display shows it.
history_row shown_row(const history_row& r, text_display display) {
  return {shown_text(r.time, display),    shown_text(r.clerk, display),
          shown_text(r.what, display),    shown_text(r.amount, display),
          shown_text(r.balance, display), shown_text(r.details, display),
          shown_text(r.from, display)};
}

}  // namespace

std::unique_ptr<history_journal> file_history_journal(int account) {
  return std::make_unique<file_journal>(account);
}

std::unique_ptr<history_journal> database_history_journal(db_connection& db, int account,
                                                          std::ostream& err) {
  auto journal = std::make_unique<database_journal>(db, account);
  if (store_error failure = journal->open()) {
    err << "quendavor-journal: " << describe(failure) << '\n';
    return nullptr;
  }
  return journal;
}

int show_history(int account, bool json, history_journal& journal, std::ostream& out,
                 std::ostream& err, text_display display) {
  if (json) {
    account_history history(account, [](const history_row&) {});
    shown_pieces shown(out, display);
    auto took = [&history](const entry_read& read) { return history.take(read); };
    return journal.through(history, took, &shown, err) ? 0 : 2;
  }
  // What the store holds now: for a last change never committed, and a change outside the
  // program not journaled yet.
  std::string digest_now;
  account_lines lines_now;
  bool now_known = journal.now(digest_now, lines_now);
  const std::string* digest = now_known && !digest_now.empty() ? &digest_now : nullptr;
  // Twice through the journal: the widths of the columns, then the rows.
  history_table table(journal.records_addresses());
  long rows = 0;
  account_history measured(account, [&table, &rows, display](const history_row& r) {
    table.measure(shown_row(r, display));
    ++rows;
  });
  auto took_by = [](account_history& history) {
    return [&history](const entry_read& read) { return history.take(read); };
  };
  if (!journal.through(measured, took_by(measured), nullptr, err)) return 2;
  measured.finish(digest, now_known ? &lines_now : nullptr);
  if (rows == 0) {
    out << "No change of account " << account << " is in the journal.\n";
    return 0;
  }
  table.print_heading(account, out);
  account_history printed(account, [&table, &out, display](const history_row& r) {
    table.print(shown_row(r, display), out);
  });
  if (!journal.through(printed, took_by(printed), nullptr, err)) return 2;
  printed.finish(digest, now_known ? &lines_now : nullptr);
  return 0;
}

}  // namespace quendavor
