// Reads one journal entry back from the bytes of its line, handed in as pieces, without ever
// holding the line whole: the bytes are digested as they pass (for the chain) and parsed as a
// stream of JSON events, and what the entry holds beyond its small fields (lines, amounts,
// positions, respellings) is handed on as it comes. The entry is checked against the journal's
// schema as it is read: a JSON object, each field known, none twice, each of its type, and
// every field its op needs there and no other. A value longer than any entry can hold (a
// record's line, escaped) makes the line no entry, so memory stays bounded whatever a line is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "journal/journal.h"

namespace quendavor {

// The ops an entry can have.
enum class entry_op {
  open,
  update,
  deposit,
  withdraw,
  remove,
  reformat,
  undo,
  not_applied,
  outside_change,
  upgrade,  // a marker of every account: the database's journal moved to the server's own
  unknown
};
entry_op op_of(std::string_view op);
// Whether op is a change (not a marker).
bool is_change(entry_op op);

// The small fields of an entry, as read.
struct entry_fields {
  long seq = 0;
  std::string time, clerk, host, op;
  entry_op kind = entry_op::unknown;
  std::optional<int> account;
  long of = 0;
  std::string found, file_before, file_after, prev;
  std::string key;                      // where the server writes the journal, a change's key
  std::string rows_before, rows_after;  // in a journal of account rows, for file_*
  entry_digests digests = entry_digests::of_file;  // which the journal read gives
  bool amount_is_array = false;
  long amounts = 0;       // how many amounts
  long before_lines = 0;  // how many lines before holds
  long after_lines = 0;
  bool has_at = false;
};

// Hears what an entry holds beyond its small fields, in the order the line holds it. Lines come
// as their bytes, base64 already decoded.
class entry_sink {
 public:
  virtual ~entry_sink() = default;
  // The small fields read so far (those before the part heard), while the entry is read.
  const entry_fields* fields = nullptr;
  virtual void amount(std::string_view text) { (void)text; }
  virtual void line(bool after, std::string_view bytes) { (void)after, (void)bytes; }
  virtual void at(long first, long count) { (void)first, (void)count; }
  virtual void respelled(long at, std::string_view before, std::string_view after) {
    (void)at, (void)before, (void)after;
  }
  virtual void white_space(long at, long count, std::string_view before, std::string_view after) {
    (void)at, (void)count, (void)before, (void)after;
  }
};

// Gives the bytes of one line, a piece at a time, without its newline.
class piece_source {
 public:
  virtual ~piece_source() = default;
  // The next piece into piece; false when the line has no more.
  virtual bool next(std::string_view& piece) = 0;
};

// One entry as read: whether the line is one (else why not), its small fields, and the digest
// of every byte of the line.
struct entry_read {
  bool is_entry = false;
  std::string problem{};
  entry_fields fields{};
  std::string digest{};
};

// Reads every piece of one line as an entry of a journal whose digests are those digests says;
// sink (may be null) hears what it holds, but only what came before a problem, if it has one.
entry_read read_entry(piece_source& pieces, entry_sink* sink,
                      entry_digests digests = entry_digests::of_file);

// The same for a line held in memory (a test's, or a short one).
entry_read read_entry_text(std::string_view line, entry_sink* sink,
                           entry_digests digests = entry_digests::of_file);

// Whether text is a date and time as RFC 3339 writes it, of a real date.
bool is_rfc3339_time(std::string_view text);

// The longest JSON text of one value an entry can hold: a line of a record at its longest,
// every byte escaped.
inline constexpr std::size_t longest_value = 6 * 64 * 1024 + 1024;

}  // namespace quendavor
