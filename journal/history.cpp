/*
 * Turns a journal's entries into one account's history rows and lays such rows out as a table.
 * While an entry is read, amount, line and respelled gather its parts; take, called after each
 * entry, compares them with the account as the journal last left it and then clears them. A
 * change's row is held back until the next entry, or finish, settles whether it was committed.
 * Rows leave through the row_ callback in order. The table needs measure for every row before
 * anything is printed.
 */
#include "journal/history.h"

#include <xxhash.h>

#include <algorithm>
#include <ostream>

#include "journal/entry_check.h"
#include "records/number_grammar.h"
#include "records/number_text.h"

namespace quendavor {
namespace {

std::string money(float value) {
  char text[fixed_room];
  return "P " + std::string(text, static_cast<std::size_t>(
                                      write_fixed(text, static_cast<double>(value), 2) - text));
}

// Writes the phone number, kept as a double, with no decimals.
std::string whole(double value) {
  char text[fixed_room];
  return {text, static_cast<std::size_t>(write_fixed(text, value, 0) - text)};
}

// Makes "2026-12-22T05:21:33Z" into "2026-12-22 05:21:33". A time in another form, such as one
// with a fraction or an offset, is shown as it stands.
std::string shown_time(const std::string& time) {
  if (time.size() == 20 && time[10] == 'T' && time[19] == 'Z') {
    return time.substr(0, 10) + " " + time.substr(11, 8);
  }
  return time;
}

std::string what(const entry_fields& e) {
  switch (e.kind) {
    case entry_op::open:
      return "opened";
    case entry_op::update:
      return "changed";
    case entry_op::deposit:
      return "deposit";
    case entry_op::withdraw:
      return "withdrawal";
    case entry_op::remove:
      return "removed";
    case entry_op::undo:
      return "undo of " + std::to_string(e.of);
    default:
      return e.op;
  }
}

// With 6 counted and 4 shown this gives " and 2 more"; with 4 or fewer, nothing.
std::string more(long count, long shown) {
  return count > shown ? " and " + std::to_string(count - shown) + " more" : "";
}

const std::string outside_what = "changed outside the program";

}  // namespace

// Every line enters the count and the sum, but only the first four keep their values. A line that
// is not one whole record still takes its slot, with a zero balance and empty texts.
void account_lines::add(std::string_view line) {
  account_record record;
  bool whole_record = one_whole_record(line, record);
  if (count < shown) {
    balances[count] = whole_record ? record.amount : 0.0f;
    addresses[count] = whole_record ? record.address : "";
    phones[count] = whole_record ? whole(record.phone) : "";
  }
  ++count;
  // Adding the hashes, wrapping at 64 bits, makes the order of lines irrelevant while repeated
  // lines still count. It also lets take swap one line's hash for another's.
  sum += XXH3_64bits(line.data(), line.size());
}

// An entry that names no account passes too, so take must still decide whether what was gathered
// matters.
bool account_history::ours() const {
  return fields == nullptr || !fields->account || *fields->account == account_;
}

void account_history::amount(std::string_view text) {
  if (!ours()) return;
  float value = 0;
  convert_real(text, value);
  if (amounts_ < account_lines::shown) amount_values_[amounts_] = value;
  // Counted past the four kept, so the row can say how many more there were.
  ++amounts_;
}

void account_history::line(bool after, std::string_view bytes) {
  if (!ours()) return;
  (after ? after_ : before_).add(bytes);
}

// Goes by the account number in the old line itself, because an entry can respell records of
// accounts other than its own.
void account_history::respelled(long, std::string_view before, std::string_view after) {
  account_record record;
  if (!one_whole_record(before, record) || record.acc_no != account_) return;
  respells_ = true;
  respelled_after_.add(after);
  // The old and new hashes are summed apart, so take can correct the known sum without having the
  // account's other lines.
  respelled_minus_ += XXH3_64bits(before.data(), before.size());
  respelled_plus_ += XXH3_64bits(after.data(), after.size());
}

std::string account_history::balances_of(const account_lines& lines) const {
  std::string text;
  for (long i = 0; i < std::min<long>(lines.count, account_lines::shown); ++i) {
    text += (i > 0 ? ", " : "") + money(lines.balances[i]);
  }
  return text + more(lines.count, account_lines::shown);
}

// The time stays blank unless a marker gave one, and the clerk always does.
void account_history::outside_row(const account_lines& found, const std::string& details) {
  history_row r;
  if (outside_) r.time = shown_time(outside_time_);
  r.what = outside_what;
  r.balance = found.count > 0 ? balances_of(found) : "";
  r.details = found.count == 0 ? "the account was not there" : details;
  row_(r);
}

// For a change never committed, known_ and lines_ go back to what they were before it, so later
// comparisons do not start from lines that were never saved.
void account_history::emit_held(bool never_committed) {
  if (!held_) return;
  held_ = false;
  if (never_committed) {
    held_row_.balance.clear();
    held_row_.details = "not saved: the program stopped before the change was made";
    known_ = held_known_before_;
    lines_ = held_lines_before_;
  }
  row_(held_row_);
}

void account_history::hold(const history_row& row, const entry_fields& e, bool known_before,
                           const account_lines& lines_before) {
  held_ = true;
  held_row_ = row;
  held_seq_ = e.seq;
  held_file_before_ = e.file_before;
  held_file_after_ = e.file_after;
  held_known_before_ = known_before;
  held_lines_before_ = lines_before;
}

bool account_history::take(const entry_read& read) {
  const entry_fields& e = read.fields;
  bool concerns = false;
  // This must come before anything compares lines_, since it may roll them back. With seq 7 held,
  // a not-applied marker of 7 makes the row unsaved; any other entry lets it stand as committed.
  if (held_) {
    bool never = e.kind == entry_op::not_applied && e.of == held_seq_;
    emit_held(never);
    concerns = never;
  }
  if (e.kind == entry_op::outside_change) {
    // A marker of one account's rows found changed concerns that account alone.
    bool every_account = !e.account;
    if (every_account || *e.account == account_) {
      concerns = true;
      // For a known account the marker is only remembered: a row follows if the lines next seen
      // differ. With no known lines to compare, the row is given at once.
      if (known_) {
        outside_ = true;
        outside_time_ = e.time;
      } else if (e.seq > 1) {  // a marker that starts the journal changed nothing it knew
        row_({shown_time(e.time), "", outside_what, "", "",
              every_account ? "a note: which accounts it changed, the journal cannot tell" : ""});
      }
    }
  } else if (is_change(e.kind) && e.account == account_) {
    concerns = true;
    // Lines before this change that differ from those the journal left mean a change in between,
    // so its row goes out ahead of this one's.
    if (known_ && !lines_.same(before_)) {
      outside_row(before_, outside_ ? "" : "the journal has no marker for it");
    }
    // Cleared even when the lines matched: the marker has then proved not to touch this account.
    outside_ = false;
    history_row r;
    r.time = shown_time(e.time);
    r.clerk = e.clerk;
    r.what = what(e);
    for (long i = 0; i < std::min<long>(amounts_, account_lines::shown); ++i) {
      r.amount += (i > 0 ? ", " : "") + money(amount_values_[i]);
    }
    r.amount += more(amounts_, account_lines::shown);
    r.balance = after_.count > 0 ? balances_of(after_) : "";
    for (long i = 0; i < std::min<long>(after_.count, account_lines::shown); ++i) {
      std::string changed;
      // Lines are paired by position. One beyond the old count has no counterpart, so its address
      // and phone are both shown.
      bool fresh = i >= before_.count;
      if (fresh || before_.addresses[i] != after_.addresses[i]) {
        changed = "address " + after_.addresses[i];
      }
      if (fresh || before_.phones[i] != after_.phones[i]) {
        changed += (changed.empty() ? "" : ", ") + ("phone " + after_.phones[i]);
      }
      if (!changed.empty()) r.details += (r.details.empty() ? "" : ", ") + changed;
    }
    // A change's lines before make the account known; an opening never committed leaves the
    // number as unknown as it was.
    hold(r, e, known_ || before_.count > 0, before_);
    known_ = true;
    lines_ = after_;
  } else if (respells_) {
    concerns = true;
    history_row r{shown_time(e.time), e.clerk, "respelled", "", balances_of(respelled_after_), ""};
    // Held with the lines as they were, so this must precede the sum's correction below.
    hold(r, e, known_, lines_);
    // With hashes a and b, and b respelled to c, a+b becomes a+c. The count stays, as each line
    // replaces one.
    if (known_) lines_.sum += respelled_plus_ - respelled_minus_;
  }
  // Cleared after every entry, whether it concerned the account or not, or its parts would run
  // into the next.
  before_ = {};
  after_ = {};
  amounts_ = 0;
  respells_ = false;
  respelled_after_ = {};
  respelled_minus_ = respelled_plus_ = 0;
  return concerns;
}

void account_history::finish(const std::string* digest_now, const account_lines* lines_now) {
  if (held_) {
    // No entry follows the last one, so the store's digest decides: if it still equals the one
    // before the change, the change was never made. Equal digests before and after cannot tell,
    // and a null digest_now gives no evidence; both count as committed.
    emit_held(digest_now != nullptr && *digest_now == held_file_before_ &&
              held_file_before_ != held_file_after_);
  }
  // Runs after the held row is settled, since that may restore lines_.
  if (lines_now != nullptr && known_ && !lines_.same(*lines_now)) {
    outside_row(*lines_now, outside_ ? "" : "not in the journal yet");
  }
}

// Widths only grow from their starting values, the lengths of the heading's words. Details come
// last and need no width.
void history_table::measure(const history_row& r) {
  const std::string* cells[5] = {&r.time, &r.clerk, &r.what, &r.amount, &r.balance};
  for (int i = 0; i < 5; ++i) widths_[i] = std::max(widths_[i], cells[i]->size());
}

void history_table::print_heading(int account, std::ostream& out) const {
  out << "Account " << account << "\n";
  print({"time (UTC)", "clerk", "what", "amount", "balance after", "address, phone"}, out);
}

void history_table::print(const history_row& r, std::ostream& out) const {
  std::string text;
  const std::string* cells[5] = {&r.time, &r.clerk, &r.what, &r.amount, &r.balance};
  for (int i = 0; i < 5; ++i) {
    // The subtraction is unsigned: a cell more than two characters wider than its column would
    // wrap to a huge count, so the row must have been measured.
    text += *cells[i] + std::string(widths_[i] - cells[i]->size() + 2, ' ');
  }
  text += r.details;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  out << text << '\n';
}

}  // namespace quendavor
