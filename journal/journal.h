// The journal's entries, whatever keeps them: one JSON object for every change committed, with
// what changed (the account's lines before and after, exactly as the store held them, and every
// other byte the change changed), who changed it and when, the digests of the accounts before
// and after, and the digest of the entry before it, so that an entry edited or taken out breaks
// the chain. This file says what an entry holds and writes its text; entry_reader.h reads it
// back, journal_chain.h checks a journal as a whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/spill.h"

namespace quendavor {

// Whether changes are journaled; on unless the settings turn it off.
void use_journal(bool on);
bool journal_on();

// JSON values one after another, for an array of an entry, set aside as they come so memory
// does not grow with how many there are.
class json_values {
 public:
  // Adds one value, given as its JSON text.
  void add(std::string_view json);
  std::size_t count() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Hands the values, separated by commas, to put a piece at a time; false as soon as put
  // says false, or when what was set aside cannot be read back.
  template <typename Put>
  bool write_values(Put put) const {
    return values_.each_piece([&put](std::string_view piece) { return put(piece); });
  }

 private:
  spill values_;
  std::size_t count_ = 0;
};

// The lines of one account before or after a change, as an entry writes them: none is "", one
// is that line, several are an array. A line that is valid UTF-8 is a JSON string, one that is
// not is {"base64": "..."}, so every byte comes back.
class journal_lines {
 public:
  void add(std::string_view line);
  std::size_t count() const { return values_.count(); }
  template <typename Put>
  bool write_json(Put put) const {
    if (count() == 0) return put("\"\"");
    if (count() > 1 && !put("[")) return false;
    return values_.write_values(put) && (count() == 1 || put("]"));
  }

 private:
  json_values values_;
};

// Positions of lines, as runs [first, count]: consecutive positions make one run.
class position_runs {
 public:
  void add(long position);
  bool empty() const { return count_ == 0 && runs_.empty(); }
  // Writes the runs as a JSON array.
  template <typename Put>
  bool write_json(Put put) {
    flush();
    return put("[") && runs_.write_values(put) && put("]");
  }

 private:
  void flush();
  json_values runs_;
  long first_ = 0;
  long count_ = 0;
};

// What a change did, for its entry. The positions count the records and damaged stretches
// before a line, in the file that holds the account's lines removed or put back (for a change
// in place, either file).
struct journal_change {
  std::string op{};  // open, update, deposit, withdraw, remove, reformat or undo
  std::optional<int> account{};
  // For a deposit or withdrawal, the amount of each record, as kept: one record's is written
  // as a string (the op says which way), several as an array, each signed.
  std::vector<std::string> amounts{};
  long of = 0;  // for an undo, the seq of the entry it reverses
  journal_lines before{};
  journal_lines after{};
  position_runs at{};         // the positions of the lines removed or put back
  json_values respelled{};    // {"at":k,"before":L,"after":L}: another record written anew
  json_values white_space{};  // {"at":k,"count":c,"before":"...","after":"..."}
};

// Who and when, as an entry's first fields say it.
struct entry_head {
  long seq = 0;
  std::string time, clerk, host;
};
// The head of an entry written now, by the effective user on this host.
entry_head head_now(long seq);

// The entry time: now, UTC, to the second ("2026-12-22T05:21:33Z").
std::string journal_time();

// Writes the text of change's entry (no newline) a piece at a time to put; a null change is a
// reformat. False as soon as put says false, or when what was set aside cannot be read back.
bool write_entry(const entry_head& head, journal_change* change, const std::string& file_before,
                 const std::string& file_after, const std::string& prev,
                 bool (*put)(void* to, std::string_view piece), void* to);

// The text of a marker (no newline): op "not-applied" with of, or "outside-change" with found.
std::string marker_text(const entry_head& head, const std::string& op, long of,
                        const std::string& found, const std::string& prev);

}  // namespace quendavor
