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
#include "journal/digest.h"

namespace quendavor {

// What an entry's digests are of, which decides the fields a change has. A journal kept beside
// record.dat gives record.dat's digests before and after (file_before, file_after); a rewrite
// may respell other records and tidy white space, and a change the program stopped before
// committing is marked not-applied. A journal written in the same transaction as its change
// gives the digests of the rows of the entry's account before and after (rows_before,
// rows_after: each line followed by a newline); a change and its entry commit together and its
// rows are always written in the line format, so it has no not-applied marker, no reformat and
// no respelling, and an outside-change marker may name the one account it found changed. A
// journal the database's own functions write (by_the_server) is one of account rows whose
// digests are SHA-256, each change with its key, each entry chained to its account's entry
// before it rather than to the line before it.
enum class entry_digests { of_file, of_account_rows, by_the_server };

// Whether a journal gives its accounts' rows' digests (not record.dat's).
inline bool of_rows(entry_digests digests) {
  return digests != entry_digests::of_file;
}
// The digest its entries are written with.
inline digest_kind digest_kind_of(entry_digests digests) {
  return digests == entry_digests::by_the_server ? digest_kind::sha256 : digest_kind::xxh3;
}

// Takes one line of an account into the digest of its rows: the line, then a newline.
void add_row(digest& rows, std::string_view line);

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
// reformat. before and after are the digests digests says. False as soon as put says false, or
// when what was set aside cannot be read back.
bool write_entry(const entry_head& head, journal_change* change, const std::string& before,
                 const std::string& after, const std::string& prev,
                 bool (*put)(void* to, std::string_view piece), void* to,
                 entry_digests digests = entry_digests::of_file);

// The text of a marker (no newline): op "not-applied" with of, or "outside-change" with found
// (and, for one account's rows found changed, account).
std::string marker_text(const entry_head& head, const std::string& op, long of,
                        const std::string& found, const std::string& prev,
                        std::optional<int> account = std::nullopt);

}  // namespace quendavor
