// An account's history from a journal's entries, whatever keeps them: a row a clerk reads at a
// glance for each change (time, clerk, what, amount, balance after, address and phone changed),
// and rows for a change never saved, a respelling, and a change made outside the program, as far
// as the journal can tell them. Amounts and balances are rounded as the screens show them, and
// memory is bounded: an entry's lines are summed up as they are read.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "journal/entry_reader.h"

namespace quendavor {

struct history_row {
  std::string time, clerk, what, amount, balance, details;
};

// The lines of one account, summed up: how many, a digest that does not depend on their
// order, and the first few, for a row.
struct account_lines {
  static constexpr int shown = 4;
  long count = 0;
  std::uint64_t sum = 0;
  float balances[shown] = {};
  std::string addresses[shown], phones[shown];
  void add(std::string_view line);
  bool same(const account_lines& other) const { return count == other.count && sum == other.sum; }
};

class account_history : public entry_sink {
 public:
  explicit account_history(int account, std::function<void(const history_row&)> row)
      : account_(account), row_(std::move(row)) {}

  // Reading an entry: the parts of it that concern the account are heard here.
  void amount(std::string_view text) override;
  void line(bool after, std::string_view bytes) override;
  void respelled(long at, std::string_view before, std::string_view after) override;

  // The entry just read; true when it concerns the account (its own change, a line of it
  // respelled, a marker of its change or of all accounts).
  bool take(const entry_read& read);
  // After the last entry: what the store holds now, when it can tell (record.dat's digest and
  // the account's lines), for a last change never committed and a change outside the program
  // not journaled yet.
  void finish(const std::string* digest_now, const account_lines* lines_now);

 private:
  bool ours() const;
  void emit_held(bool never_committed);
  // Holds row, of entry e, until the next entry tells whether it was committed; known_before
  // and lines_before: the account as it was before e, given back if it was not.
  void hold(const history_row& row, const entry_fields& e, bool known_before,
            const account_lines& lines_before);
  void outside_row(const account_lines& found, const std::string& details);
  std::string balances_of(const account_lines& lines) const;

  int account_;
  std::function<void(const history_row&)> row_;
  // The entry being read.
  account_lines before_, after_;
  long amounts_ = 0;
  float amount_values_[account_lines::shown] = {};
  bool respells_ = false;
  account_lines respelled_after_;
  std::uint64_t respelled_minus_ = 0, respelled_plus_ = 0;
  // The account as the journal left it.
  bool known_ = false;
  account_lines lines_;
  // An outside change noticed since the account's lines were last seen: its time and clerk.
  bool outside_ = false;
  std::string outside_time_;
  // The last row of the account, held until the next entry tells whether it was committed.
  bool held_ = false;
  history_row held_row_;
  long held_seq_ = 0;
  std::string held_file_before_, held_file_after_;
  bool held_known_before_ = false;
  account_lines held_lines_before_;
};

// The rows, laid out as a table under "Account N" and its heading, to out.
class history_table {
 public:
  // Widths first: every row is seen once by measure, then printed by print.
  void measure(const history_row& row);
  void print_heading(int account, std::ostream& out) const;
  void print(const history_row& row, std::ostream& out) const;

 private:
  std::size_t widths_[5] = {10, 5, 4, 6, 13};
};

}  // namespace quendavor
