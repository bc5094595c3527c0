// The journal: journal.jsonl beside record.dat, one JSON object a line for every change
// committed, appended and never rewritten. Each entry says what changed (the account's lines
// before and after, exactly as record.dat holds them), who changed it and when, the digests
// of record.dat before and after, and the digest of the line before it, so that a line edited
// or taken out breaks the chain. An entry is written and synced under the exclusive lock
// before its change is committed; a change whose entry cannot be written is not made.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/store_error.h"
#include "store/store_listener.h"

namespace quendavor {

inline constexpr std::string_view journal_file = "journal.jsonl";

// Whether changes are journaled; on unless the settings turn it off.
void use_journal(bool on);
bool journal_on();

// The lines of one account before or after a change, as the journal writes them: none is
// "", one is that line, several are an array. A line that is valid UTF-8 is a JSON string, one
// that is not is {"base64": "..."}, so every byte comes back.
class journal_lines {
 public:
  journal_lines() = default;
  journal_lines(const journal_lines&) = delete;
  journal_lines& operator=(const journal_lines&) = delete;
  ~journal_lines();

  void add(std::string_view line);
  std::size_t count() const { return count_; }
  // Hands the JSON value to put a piece at a time; false as soon as put says false, or when
  // what was set aside cannot be read back.
  template <typename Put>
  bool write_json(Put put) const {
    if (count_ == 0) return put("\"\"");
    if (count_ > 1 && !put("[")) return false;
    if (!put(values_) || !put_spilled([&put](std::string_view piece) { return put(piece); })) {
      return false;
    }
    return count_ == 1 || put("]");
  }

 private:
  bool put_spilled(const std::function<bool(std::string_view)>& put) const;

  // The JSON values, separated by commas: in memory up to a megabyte, and after that in an
  // unnamed file, so memory does not grow with the lines of an account.
  static constexpr int no_spill_yet = -1;
  static constexpr int no_spill_here = -2;
  static constexpr int spill_failed = -3;
  std::string values_{};
  int spill_fd_ = no_spill_yet;
  off_t spilled_ = 0;
  std::size_t count_ = 0;
};

// What a change did, for its entry.
struct journal_change {
  std::string op{};  // open, update, deposit, withdraw, remove, reformat or undo
  std::optional<int> account{};
  std::string amount{};  // for a deposit or withdrawal, as record.dat writes a balance
  long of = 0;           // for an undo, the seq of the entry it reverses
  journal_lines before{};
  journal_lines after{};
};

// One entry of the journal as read back.
struct journal_entry {
  long seq = 0;
  std::string time, clerk, host, op;
  std::optional<int> account;
  std::string amount;
  long of = 0;
  std::string found;
  std::vector<std::string> before, after;  // the lines, bytes as record.dat held them
  std::string file_before, file_after, prev;
};

// Reads an entry from the text of one journal line; false when it is not one.
bool parse_journal_entry(std::string_view line, journal_entry& entry);

// Writes a change's entry into the journal of the working directory. Used under the exclusive
// lock, between writing the change and committing it.
class journal_writer {
 public:
  journal_writer() = default;
  journal_writer(const journal_writer&) = delete;
  journal_writer& operator=(const journal_writer&) = delete;
  ~journal_writer();

  // Appends, after the markers record.dat calls for, the entry of change (or, when change is
  // null, a reformat entry if the bytes changed), and syncs the journal. file_before and
  // file_after are the digests of record.dat before and after; mode is record.dat's, for a
  // journal that does not exist yet; folder is the working directory, open. A torn last line
  // is cut off first. When record.dat is not as the last entry left it, listener hears of an
  // outside change.
  [[nodiscard]] store_error write(const journal_change* change, const std::string& file_before,
                                  const std::string& file_after, mode_t mode, int folder,
                                  store_listener* listener);

  // Cuts off what write appended, for a change that was then not committed.
  void take_back();

  // Closes the journal; what was written stays.
  void close();

  // The seq of the entry the last write wrote (0: none).
  long written_seq() const { return written_seq_; }

 private:
  [[nodiscard]] store_error append(std::string_view text);
  [[nodiscard]] store_error fail(const char* step);

  int fd_ = -1;
  off_t size_before_ = -1;  // where this change's lines start
  long written_seq_ = 0;
};

// The entry time: now, UTC, to the second ("2026-12-22T05:21:33Z").
std::string journal_time();

// Reads journal.jsonl a line at a time from fd: memory holds one line.
class journal_line_reader {
 public:
  explicit journal_line_reader(int fd) : fd_(fd) {}
  // The next line, without its newline; torn is set when it had none (a write that never
  // finished). False at the end, or on a read error (error() then says which).
  bool next(std::string& line, bool& torn);
  int error() const { return error_; }
  long line_number() const { return line_number_; }

 private:
  int fd_;
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
  std::size_t head_ = 0, tail_ = 0;
  bool at_end_ = false;
  int error_ = 0;
  long line_number_ = 0;
};

}  // namespace quendavor
