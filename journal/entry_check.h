// Checks one entry in itself as it is read, without the accounts: its lines are whole records of
// its account, as many as its op has; a transaction changes only balances, by its amounts in
// float arithmetic, and an update only addresses and phones; a respelling writes the same record
// anew; and its digests agree with what it says changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/spill.h"
#include "journal/digest.h"
#include "journal/entry_reader.h"
#include "records/records.h"

namespace quendavor {

// Whether line reads, with the program's reader, as exactly one record and nothing else; into
// gets it.
bool one_whole_record(std::string_view line, account_record& into);

class entry_check : public entry_sink {
 public:
  void amount(std::string_view text) override;
  void line(bool after, std::string_view bytes) override;
  void at(long first, long count) override;
  void respelled(long at, std::string_view before, std::string_view after) override;
  void white_space(long at, long count, std::string_view before, std::string_view after) override;

  // Once the entry was read whole, with its small fields: the first problem, or empty.
  std::string finish(const entry_fields& fields);

 private:
  // What a transaction or an update is checked by, for each record.
  struct record_key {
    float balance;
    std::uint64_t all_but_balance;
    std::uint64_t all_but_address_and_phone;
  };
  void fail(std::string why);

  std::string problem_;
  std::optional<int> lines_account_;
  bool accounts_differ_ = false;
  spill respelled_accounts_;  // the account of each respelled record
  // What the lines of one side of the entry, before or after, come to.
  struct side {
    spill keys;    // a record_key for each line
    digest lines;  // each line, its length first
    digest rows;   // the lines as a journal of account rows digests them
  };
  side before_, after_;
  spill amounts_;
  long positions_ = 0;
  bool edits_ = false;
  bool respelled_back_ = false;  // a respelled line given back as it was (by an undo)
};

}  // namespace quendavor
