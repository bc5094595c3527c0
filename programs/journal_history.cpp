#include "programs/journal_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>

#include "file_store/journal_check.h"
#include "file_store/journal_file.h"
#include "files/file_system.h"
#include "files/regular_file.h"
#include "journal/history.h"

namespace quendavor {
namespace {

const std::string journal_path(journal_file);

// Runs through the journal once, taking each entry into history; each line that concerns the
// account is handed to shown. False on a read error (said on err).
template <typename Shown>
bool through_journal(account_history& history, Shown shown, std::ostream& err) {
  store_error failure;
  int fd = open_regular_file(journal_path.c_str(), O_RDONLY, 0, failure);
  if (fd < 0) {
    err << "quendavor-journal: " << describe(failure) << '\n';
    return false;
  }
  journal_stream lines(fd);
  while (lines.next_line()) {
    entry_read read = read_entry(lines, &history);
    lines.skip_rest();
    if (!lines.ended_by_newline() && !read.is_entry) break;  // never finished
    if (read.is_entry && history.take(read)) {
      shown(fd, lines.line_start(), lines.line_end() - (lines.ended_by_newline() ? 1 : 0));
    }
  }
  int read_error = lines.error();
  files().close(fd);
  if (read_error != 0) {
    err << "quendavor-journal: " << describe(failed_step("read", journal_path, read_error)) << '\n';
    return false;
  }
  return true;
}

// Copies the bytes from start to end of fd to out, with a newline, as display shows stored
// text. A piece ends before a character whose bytes run past it, so a character is never
// judged cut short where only the piece ends.
void copy_line(int fd, off_t start, off_t end, std::ostream& out, text_display display) {
  char chunk[64 * 1024];
  std::size_t kept = 0;  // bytes of a character cut by the end of the last piece
  std::string room;
  while (start < end) {
    auto want = static_cast<std::size_t>(std::min<off_t>(end - start, sizeof chunk - kept));
    ssize_t got = pread(fd, chunk + kept, want, start);
    if (got <= 0) break;
    start += got;
    std::size_t size = kept + static_cast<std::size_t>(got);
    std::size_t whole = size;
    if (display.terminal && start < end) {
      // Back to the first byte of the last character, if that character may go on.
      std::size_t back = 0;
      while (back < 3 && back < size &&
             (static_cast<unsigned char>(chunk[size - 1 - back]) & 0xC0) == 0x80) {
        ++back;
      }
      if (back < size && static_cast<unsigned char>(chunk[size - 1 - back]) >= 0xC0) {
        whole = size - 1 - back;
      }
    }
    out << shown_text(std::string_view(chunk, whole), display, room);
    kept = size - whole;
    std::memmove(chunk, chunk + whole, kept);
  }
  if (kept > 0) out << shown_text(std::string_view(chunk, kept), display, room);
  out << '\n';
}

// A row of the table, the text it takes from the journal as display shows it.
history_row shown_row(const history_row& r, text_display display) {
  return {shown_text(r.time, display),    shown_text(r.clerk, display),
          shown_text(r.what, display),    shown_text(r.amount, display),
          shown_text(r.balance, display), shown_text(r.details, display)};
}

}  // namespace

int show_history(int account, bool json, std::ostream& out, std::ostream& err,
                 text_display display) {
  if (json) {
    account_history history(account, [](const history_row&) {});
    auto shown = [&out, display](int fd, off_t start, off_t end) {
      copy_line(fd, start, end, out, display);
    };
    return through_journal(history, shown, err) ? 0 : 2;
  }
  // What record.dat holds now: for a last change never committed, and a change outside the
  // program not journaled yet.
  std::string digest_now;
  account_lines lines_now;
  bool now_known = !read_account_now(account, digest_now,
                                     [&lines_now](std::string_view line) { lines_now.add(line); });
  // Twice through the journal: the widths of the columns, then the rows.
  history_table table;
  long rows = 0;
  auto nothing_shown = [](int, off_t, off_t) {};
  account_history measured(account, [&table, &rows, display](const history_row& r) {
    table.measure(shown_row(r, display));
    ++rows;
  });
  if (!through_journal(measured, nothing_shown, err)) return 2;
  measured.finish(now_known ? &digest_now : nullptr, now_known ? &lines_now : nullptr);
  if (rows == 0) {
    out << "No change of account " << account << " is in the journal.\n";
    return 0;
  }
  table.print_heading(account, out);
  account_history printed(account, [&table, &out, display](const history_row& r) {
    table.print(shown_row(r, display), out);
  });
  if (!through_journal(printed, nothing_shown, err)) return 2;
  printed.finish(now_known ? &digest_now : nullptr, now_known ? &lines_now : nullptr);
  return 0;
}

}  // namespace quendavor
