// journal.jsonl beside record.dat, and journal.head, the small file that remembers its last
// entry. The journal is read a line at a time, each line in pieces, so no command holds a line
// whole; its last entry is found from the end of the file. A change appends its entry (after
// the markers record.dat calls for) and syncs it under the exclusive lock, before it commits;
// once committed, journal.head is written anew: the journal's size, its last seq, the digest of
// its last line and the record.dat that entry leaves. When journal.head matches the journal's
// size, the next change takes all it needs from it and reads no line of the journal; when the
// journal is missing or empty, its seq goes on from journal.head.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "files/store_error.h"
#include "journal/entry_reader.h"
#include "journal/journal.h"
#include "store/store_listener.h"

namespace quendavor {

inline constexpr std::string_view journal_file = "journal.jsonl";
inline constexpr std::string_view head_file = "journal.head";

// Whether the journal can be written, for a change: journal.jsonl and journal.head, where they
// exist, regular files, and journal.jsonl writable. Empty when it can (or the journal is off).
[[nodiscard]] store_error check_journal_can_be_written();

// The journal's lines, one after another, each given in pieces.
class journal_stream : public piece_source {
 public:
  explicit journal_stream(int fd, off_t from = 0, long first_line = 1);
  // Moves to the next line (what is left of the current one is passed over); false at the end
  // of the file, or on a read error (error() then says which).
  bool next_line();
  // The pieces of the current line, without its newline.
  bool next(std::string_view& piece) override;
  // Passes over what is left of the current line.
  void skip_rest();
  long line_number() const { return line_number_; }
  off_t line_start() const { return line_start_; }
  // After the line was read through: whether a newline ended it, whether it held only white
  // space, and the offset just after it (after its newline).
  bool ended_by_newline() const { return newline_; }
  bool blank() const { return blank_; }
  off_t line_end() const { return offset_; }
  int error() const { return error_; }

 private:
  bool fill();

  int fd_;
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
  std::size_t head_ = 0, tail_ = 0;
  off_t offset_ = 0;  // of buffer_[head_] in the file
  bool at_end_ = false;
  bool in_line_ = false;
  bool newline_ = false;
  bool blank_ = true;
  int error_ = 0;
  long line_number_ = 0;
  off_t line_start_ = 0;
};

// The bytes of fd from start to end (a line, before its newline), a piece at a time.
class range_pieces : public piece_source {
 public:
  range_pieces(int fd, off_t start, off_t end) : fd_(fd), at_(start), end_(end) {}
  bool next(std::string_view& piece) override;
  // Once a piece could not be read: errno, or EIO for an end before end.
  int error() const { return error_; }

 private:
  int fd_;
  off_t at_, end_;
  int error_ = 0;
  char chunk_[64 * 1024];
};

// Where the last line that is not blank starts and ends (its end before its newline, if any),
// in the first size bytes of fd. False when every byte is white space, or on a read error (err
// then set).
bool find_last_line(int fd, off_t size, off_t& start, off_t& end, bool& has_newline, int& err);

// What journal.head holds.
struct journal_head {
  long seq = 0;
  off_t size = 0;             // the journal's size, to its last entry's newline
  std::string line{};         // the digest of the last entry's line
  std::string file_before{};  // record.dat before the last change (empty after a marker)
  std::string file_after{};   // record.dat as the last entry leaves it
};
// Reads journal.head; false when there is none or it holds no head.
bool read_journal_head(journal_head& head);

// Why journal.jsonl holds less than journal.head says it held (it was emptied, cut or
// deleted), for the clerk to hear before the next change appends to it; empty when it holds
// as much, or there is no journal.head.
std::string journal_shorter_than_head();

// Appends one change's entry to the journal of the working directory, under the exclusive lock.
class journal_appender {
 public:
  journal_appender() = default;
  journal_appender(const journal_appender&) = delete;
  journal_appender& operator=(const journal_appender&) = delete;
  ~journal_appender();

  // Appends, after the markers record.dat calls for, change's entry, and syncs the journal.
  // file_before and file_after are the digests of record.dat before and after; mode is
  // record.dat's, for a journal not made yet (it gets the owner's read and write bits too);
  // folder is the working directory, open. A last line left unfinished is cut off, or, when it
  // is a whole entry lacking only its newline, completed; blank lines after the last entry go.
  // When record.dat is not as the last entry left it, listener hears of an outside change.
  [[nodiscard]] store_error write(journal_change& change, const std::string& file_before,
                                  const std::string& file_after, mode_t mode, int folder,
                                  store_listener* listener);
  // After the change is committed: journal.head is written anew for the entry.
  void committed();
  // Cuts off what write appended, for a change that was then not committed.
  void take_back();
  void close();
  // The seq of the entry the last write wrote (0: none).
  long written_seq() const { return written_seq_; }

 private:
  [[nodiscard]] store_error find_last_entry(off_t& size, journal_head& last);
  [[nodiscard]] store_error fail(const char* step);

  int fd_ = -1;
  off_t size_before_ = -1;  // where this change's lines start
  long written_seq_ = 0;
  journal_head head_{};  // for journal.head, once committed
  mode_t mode_ = 0600;
};

}  // namespace quendavor
