/*
 * Answers what an entry may look like: it maps op and field names to enum values, gives each op's
 * required and allowed fields as bit sets, and tests the text form of digests, amounts, white
 * space and times. An op's word goes through op_of, and the result, with the kind of digests, into
 * fields_of. The functions keep no state and report bad input by false, none or unknown.
 */
#include "journal/entry_schema.h"

#include <utility>

namespace quendavor {
namespace {

// Century years are leap only when 400 divides them: 2000 is, 1900 is not.
bool is_leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

// The index found is cast straight to the enum, so entry_field_names must keep the order of
// entry_field: "clerk" stands at index 2, the value of entry_field::clerk.
entry_field entry_field_named(std::string_view name) {
  for (int i = 0; i < entry_field_count; ++i) {
    if (name == entry_field_names[i]) return static_cast<entry_field>(i);
  }
  return entry_field::none;
}

bool is_digest(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Empty text passes, since no character fails the test.
bool is_white_space(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') return false;
  }
  return true;
}

// Takes an optional minus, then digits with at most one point anywhere among them. "-5", "5." and
// ".5" pass; "", "-", ".", "+5" and "1e3" do not.
bool is_amount(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  std::size_t digits = 0, point = 0;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      ++digits;
    } else if (text[i] == '.' && point == 0) {
      // A second point no longer matches here and falls through to the refusal.
      point = 1;
    } else {
      return false;
    }
  }
  return digits > 0;
}

// In a journal of account rows, a change's digests are rows_before and rows_after, nothing is
// respelled or tidied, and an outside-change marker may name its account.
op_fields fields_of(entry_op op, entry_digests digests) {
  bool rows = digests == entry_digests::of_account_rows;
  std::uint32_t common = field_bit(entry_field::seq) | field_bit(entry_field::time) |
                         field_bit(entry_field::clerk) | field_bit(entry_field::host) |
                         field_bit(entry_field::op) | field_bit(entry_field::prev);
  std::uint32_t change =
      common | (rows ? field_bit(entry_field::rows_before) | field_bit(entry_field::rows_after)
                     : field_bit(entry_field::file_before) | field_bit(entry_field::file_after));
  std::uint32_t lines = change | field_bit(entry_field::account) | field_bit(entry_field::before) |
                        field_bit(entry_field::after);
  std::uint32_t rewritten =
      rows ? 0 : field_bit(entry_field::respelled) | field_bit(entry_field::white_space);
  // Each case gives the required set first, then the allowed one, which must contain it, or no
  // entry of that op could satisfy both.
  switch (op) {
    case entry_op::open:
      return {
          lines,
          rows ? lines : lines | field_bit(entry_field::at) | field_bit(entry_field::white_space)};
    case entry_op::update:
      return {lines, lines | rewritten};
    case entry_op::deposit:
    case entry_op::withdraw:
      return {lines | field_bit(entry_field::amount),
              lines | field_bit(entry_field::amount) | rewritten};
    case entry_op::remove:
      return {lines, lines | field_bit(entry_field::at) | rewritten};
    case entry_op::undo:
      return {lines | field_bit(entry_field::of),
              lines | field_bit(entry_field::of) | field_bit(entry_field::at) | rewritten};
    // A reformat belongs to no one account, so it carries digests but neither account nor lines.
    case entry_op::reformat:
      return {change, change | rewritten};
    case entry_op::not_applied:
      return {common | field_bit(entry_field::of), common | field_bit(entry_field::of)};
    case entry_op::outside_change:
      return {
          common | field_bit(entry_field::found),
          common | field_bit(entry_field::found) | (rows ? field_bit(entry_field::account) : 0)};
    case entry_op::unknown:
      break;
  }
  // An unknown op is held to the common fields alone.
  return {common, common};
}

// The match is exact, so "Open" or "not_applied" gives unknown.
entry_op op_of(std::string_view op) {
  static constexpr std::pair<const char*, entry_op> ops[] = {
      {"open", entry_op::open},
      {"update", entry_op::update},
      {"deposit", entry_op::deposit},
      {"withdraw", entry_op::withdraw},
      {"remove", entry_op::remove},
      {"reformat", entry_op::reformat},
      {"undo", entry_op::undo},
      {"not-applied", entry_op::not_applied},
      {"outside-change", entry_op::outside_change}};
  for (auto [name, kind] : ops) {
    if (op == name) return kind;
  }
  return entry_op::unknown;
}

// Names the exceptions, so an op added to the enum counts as a change until it is listed here. A
// reformat counts as one too.
bool is_change(entry_op op) {
  return op != entry_op::not_applied && op != entry_op::outside_change && op != entry_op::unknown;
}
// Reads date and time at fixed positions in the first 19 characters, then an optional fraction,
// then Z or an offset, which must end the text.
bool is_rfc3339_time(std::string_view t) {
  auto digits = [&t](std::size_t at, std::size_t count, int& value) {
    // The bounds test comes before any character is read, so a short text fails instead of being
    // read past its end.
    if (at + count > t.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      value = value * 10 + (t[i] - '0');
    }
    return true;
  };
  int year, month, day, hour, minute, second;
  // The size test must stay ahead of t[4] and the later indexing, which rely on 19 characters
  // being there.
  if (!digits(0, 4, year) || t.size() < 19 || t[4] != '-' || !digits(5, 2, month) || t[7] != '-' ||
      !digits(8, 2, day) || (t[10] != 'T' && t[10] != 't') || !digits(11, 2, hour) ||
      t[13] != ':' || !digits(14, 2, minute) || t[16] != ':' || !digits(17, 2, second)) {
    return false;
  }
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month's range is tested before it indexes days. February gets its extra day here:
  // 2024-02-29 passes, 2023-02-29 does not. Second 60 is let through for leap seconds.
  if (month < 1 || month > 12 || day < 1 ||
      day > days[month - 1] + (month == 2 && is_leap(year) ? 1 : 0) || hour > 23 || minute > 59 ||
      second > 60) {
    return false;
  }
  std::size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    std::size_t start = ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    // A point needs at least one digit after it, so "05:21:33.Z" is refused.
    if (at == start) return false;
  }
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) return at + 1 == t.size();
  int offset_hour, offset_minute;
  // The length test comes first, so the indexing after it stays inside the text. With no fraction,
  // "+05:30" starts at 19 and the size must be 25; a time with no zone fails here.
  return at + 6 == t.size() && (t[at] == '+' || t[at] == '-') && digits(at + 1, 2, offset_hour) &&
         t[at + 3] == ':' && digits(at + 4, 2, offset_minute) && offset_hour <= 23 &&
         offset_minute <= 59;
}

}  // namespace quendavor
