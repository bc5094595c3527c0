/*
 * Builds the JSON text of entries and markers. write_entry sends an entry through a callback in
 * pieces, so the account's lines need not be joined in memory, while marker_text returns one
 * string; both start from head_object and end with prev. The small collectors put in commas and
 * runs as values arrive. The on/off switch is one flag for the whole process, and the writers here
 * do not consult it.
 */
#include "journal/journal.h"

#include <pwd.h>
#include <unistd.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "journal/journal_text.h"

namespace quendavor {
namespace {

using ordered = nlohmann::ordered_json;

bool journaling = true;

std::string clerk_name() {
  // A user id with no entry in the user database is written as its number.
  if (const passwd* user = getpwuid(geteuid())) return user->pw_name;
  return std::to_string(geteuid());
}

std::string host_name() {
  // Zero-filled and passed one byte short, so the name ends in a zero even if it was cut.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string dump(const ordered& object) {
  // Indent -1 keeps the object on one line; invalid UTF-8 becomes the replacement character
  // instead of throwing.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The ordered type keeps fields in the order they are set; the plain json type would sort them.
ordered head_object(const entry_head& head, const std::string& op) {
  ordered object;
  object["seq"] = head.seq;
  object["time"] = head.time;
  object["clerk"] = head.clerk;
  object["host"] = head.host;
  object["op"] = op;
  return object;
}

}  // namespace

// The newline keeps line boundaries in the digest: "ab", "c" and "a", "bc" would otherwise give
// the same bytes.
void add_row(digest& rows, std::string_view line) {
  rows.add(line);
  rows.add("\n");
}

void use_journal(bool on) {
  journaling = on;
}

bool journal_on() {
  return journaling;
}

void json_values::add(std::string_view json) {
  if (count_++ > 0) values_.put(",");
  values_.put(json);
}

void journal_lines::add(std::string_view line) {
  values_.add(journal_value(line));
}

// Positions 4, 5, 6, 9 become [4,3] and [9,1]. A repeated or smaller position starts a new run.
void position_runs::add(long position) {
  if (count_ > 0 && position == first_ + count_) {
    ++count_;
    return;
  }
  flush();
  first_ = position;
  count_ = 1;
}

void position_runs::flush() {
  if (count_ == 0) return;
  runs_.add("[" + std::to_string(first_) + "," + std::to_string(count_) + "]");
  // Zero means no run is open, so flushing again adds nothing.
  count_ = 0;
}

entry_head head_now(long seq) {
  return {seq, journal_time(), clerk_name(), host_name()};
}

std::string journal_time() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Three parts make one object: the head without its closing brace, the streamed fields, and the
// digests, whose own brace closes the entry. When this returns false, the pieces already put are
// not taken back.
bool write_entry(const entry_head& head, journal_change* change, const std::string& before,
                 const std::string& after, const std::string& prev,
                 bool (*put_piece)(void* to, std::string_view piece), void* to,
                 entry_digests digests) {
  auto put = [put_piece, to](std::string_view piece) { return put_piece(to, piece); };
  ordered first = head_object(head, change != nullptr ? change->op : "reformat");
  if (change != nullptr) {
    if (change->account) first["account"] = *change->account;
    // No amounts leave the field out, one is written as a string, several as an array.
    if (change->amounts.size() == 1) {
      first["amount"] = change->amounts[0];
    } else if (!change->amounts.empty()) {
      first["amount"] = change->amounts;
    }
    if (change->of != 0) first["of"] = change->of;
  }
  std::string text = dump(first);
  text.pop_back();  // the entry goes on
  if (!put(text)) return false;
  if (change != nullptr) {
    if (change->account) {
      if (!put(",\"before\":") || !change->before.write_json(put) || !put(",\"after\":") ||
          !change->after.write_json(put)) {
        return false;
      }
    }
    if (!change->at.empty() && (!put(",\"at\":") || !change->at.write_json(put))) return false;
    for (auto [name, values] :
         {std::pair<const char*, json_values*>{"respelled", &change->respelled},
          {"white_space", &change->white_space}}) {
      // An empty list leaves its field out altogether.
      if (values->empty()) continue;
      if (!put(",\"") || !put(name) || !put("\":[") || !values->write_values(put) || !put("]")) {
        return false;
      }
    }
  }
  bool rows = of_rows(digests);
  ordered last;
  last[rows ? "rows_before" : "file_before"] = before;
  last[rows ? "rows_after" : "file_after"] = after;
  last["prev"] = prev;
  text = dump(last);
  // The opening brace becomes a comma, so {"file_before":...} carries on the object begun above.
  text[0] = ',';
  return put(text);
}

// A zero of or an empty found is left out, not written as a value.
std::string marker_text(const entry_head& head, const std::string& op, long of,
                        const std::string& found, const std::string& prev,
                        std::optional<int> account) {
  ordered marker = head_object(head, op);
  if (account) marker["account"] = *account;
  if (of != 0) marker["of"] = of;
  if (!found.empty()) marker["found"] = found;
  marker["prev"] = prev;
  return dump(marker);
}

}  // namespace quendavor
