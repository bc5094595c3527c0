/*
 * Accounts live in one vector, and readings work on copies of it, so a later change cannot disturb
 * a cursor already handed out. Changes and openings hold a reference to that same vector, so the
 * store must outlive them, and what they write is seen by the next call. A change goes in three
 * steps: next shows the matching records, answer collects the replies, and commit applies them to
 * the accounts as they stand by then, or refuses with a conflict and leaves them untouched.
 */
#include "tests/memory_store.h"

#include <algorithm>

#include "records/letter_case.h"

namespace quendavor::testing {
namespace {

// The records a reading began with, one after another.
class copy_cursor : public record_cursor {
 public:
  explicit copy_cursor(std::vector<account_record> records) : records_(std::move(records)) {}
  // The field set is ignored: the whole record is copied whichever fields were asked for. At the
  // end, false is returned and into keeps its old value.
  bool next(account_record& into, field_set) override {
    if (next_ == records_.size()) return false;
    into = records_[next_++];
    return true;
  }
  const store_error& error() const override { return none_; }

 private:
  std::vector<account_record> records_;
  std::size_t next_ = 0;
  store_error none_;
};

// Matching is finished before this returns, so a match that holds a view, as the one from
// find_name does, needs its text just for the length of the call.
template <typename Match>
std::unique_ptr<record_cursor> those(const std::vector<account_record>& accounts, Match match) {
  std::vector<account_record> found;
  std::copy_if(accounts.begin(), accounts.end(), std::back_inserter(found), match);
  return std::make_unique<copy_cursor>(std::move(found));
}

class memory_change : public account_change {
 public:
  memory_change(std::vector<account_record>& accounts, int acc_no)
      : accounts_(accounts), acc_no_(acc_no) {
    for (const account_record& r : accounts)
      if (r.acc_no == acc_no) shown_.push_back(r);
  }
  bool next(account_record& into) override {
    if (next_ == shown_.size()) return false;
    into = shown_[next_++];
    return true;
  }
  void answer(const record_answer& answer) override { answers_.push_back(answer); }
  const store_error& error() const override { return none_; }
  store_error commit() override {
    // The answers go into a copy, so a conflict at the second matching record does not leave the
    // first one changed.
    std::vector<account_record> changed = accounts_;
    answers_in_turn turn(acc_no_, answers_);
    for (account_record& r : changed) {
      // The number is compared first, so records of other accounts use up no answer.
      if (r.acc_no == acc_no_ && !turn.apply(r)) return conflict(turn.why());
    }
    if (!turn.finish()) return conflict(turn.why());
    accounts_ = std::move(changed);
    return {};
  }

 private:
  static store_error conflict(const std::string& why) {
    return failed_check("change", "the accounts", why);
  }

  std::vector<account_record>& accounts_;
  int acc_no_;
  std::vector<account_record> shown_;
  std::size_t next_ = 0;
  std::vector<record_answer> answers_;
  store_error none_;
};

class memory_opening : public account_opening {
 public:
  explicit memory_opening(std::vector<account_record>& accounts) : accounts_(accounts) {}
  store_error look_up(int acc_no, bool& in_use) override {
    in_use = taken(acc_no);
    return {};
  }
  store_error add(const account_record& record, bool& taken_meanwhile) override {
    // The number is looked up again because another opening may have added it since look_up. A
    // taken number adds nothing and is reported through taken_meanwhile, not as an error.
    taken_meanwhile = taken(record.acc_no);
    if (!taken_meanwhile) accounts_.push_back(record);
    return {};
  }

 private:
  bool taken(int acc_no) const {
    return std::any_of(accounts_.begin(), accounts_.end(),
                       [acc_no](const account_record& r) { return r.acc_no == acc_no; });
  }
  std::vector<account_record>& accounts_;
};

}  // namespace

store_error memory_store::check_can_change(bool) {
  return {};
}

std::unique_ptr<record_cursor> memory_store::read_all(store_error& err) {
  err = {};
  return std::make_unique<copy_cursor>(accounts);
}

std::unique_ptr<record_cursor> memory_store::find_number(int acc_no, store_error& err) {
  err = {};
  return those(accounts, [acc_no](const account_record& r) { return r.acc_no == acc_no; });
}

std::unique_ptr<record_cursor> memory_store::find_name(std::string_view name, store_error& err) {
  err = {};
  return those(accounts,
               [name](const account_record& r) { return same_ignoring_case(r.name, name); });
}

std::unique_ptr<account_change> memory_store::change(int acc_no, store_error& err) {
  err = {};
  return std::make_unique<memory_change>(accounts, acc_no);
}

std::unique_ptr<account_opening> memory_store::opening(store_error& err) {
  err = {};
  return std::make_unique<memory_opening>(accounts);
}

store_error memory_store::remove(int acc_no, int& removed, bool& opened) {
  opened = true;
  auto gone = std::remove_if(accounts.begin(), accounts.end(),
                             [acc_no](const account_record& r) { return r.acc_no == acc_no; });
  // Counted before the erase, which invalidates gone. With accounts 101, 102, 101 and acc_no 101,
  // one record is kept and removed is 2.
  removed = static_cast<int>(accounts.end() - gone);
  accounts.erase(gone, accounts.end());
  return {};
}

}  // namespace quendavor::testing
