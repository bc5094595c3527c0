// What a clerk answers about one record of an account under change, and the one rule by which
// every store applies such an answer to the record as it stands when the change is saved: a
// new address or phone replaces the old, a deposit or withdrawal is added to the balance as
// it is then (so another clerk's deposit meanwhile is kept).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace quendavor {

struct record_answer {
  enum class kind { none, address, phone, deposit, withdraw };
  kind what = kind::none;  // none: the record stays as it is
  std::string address{};
  double phone = 0;
  float amount = 0;  // of a deposit or withdrawal, as typed

  bool changes() const { return what != kind::none; }
};

// True for the account types that take no deposits or withdrawals: fixed1, fixed2, fixed3, in
// any letter case.
bool is_fixed_account(std::string_view account_type);

// The balance a deposit or withdrawal of amount leaves, in float arithmetic.
float balance_after(float balance, const record_answer& answer);

// Whether answer is a deposit or withdrawal of a non-zero amount that leaves balance as it
// is: too small a change for a float of that size to hold (1 to 16777216). The money the
// clerk took would be in no account.
bool balance_cannot_hold(float balance, const record_answer& answer);
// Why, for the clerk: "the balance P 16777216.00 cannot hold a change of P 1.00".
std::string why_balance_cannot_hold(float balance, const record_answer& answer);

// Why answer cannot be applied to record as it stands: a transaction on an account that is
// now fixed, one that would make the balance infinite, or one the balance cannot hold. Empty
// when it can; the reason names the account ("account 101 became a fixed account in another
// copy").
std::optional<std::string> answer_refused(const record_answer& answer,
                                          const account_record& record);

// Applies answer to record (answer_refused must have said nothing).
void apply_answer(const record_answer& answer, account_record& record);

// The answers about one account number applied to its records as they stand, one record at a
// time in order: the k-th answer to the k-th record. Every store saves a change through it, so
// conflicts are the same whatever keeps the accounts.
class answers_in_turn {
 public:
  answers_in_turn(int acc_no, const std::vector<record_answer>& answers);
  // Applies the next answer to record. False, with why(), when it cannot be: the number has
  // more records than the clerk was asked about, or the answer is refused as record stands.
  [[nodiscard]] bool apply(account_record& record);
  // After the last record: false, with why(), when the number has fewer records than the
  // clerk was asked about, or none any more.
  [[nodiscard]] bool finish();
  // Whether any answer changes a record: when none does, there is nothing to save.
  bool changes() const { return changes_; }
  const std::string& why() const { return why_; }

 private:
  const std::vector<record_answer>& answers_;
  std::string account_;
  std::size_t next_ = 0;
  bool changes_ = false;
  std::string why_;
};

// What a journal calls a change made of answers: "update" for addresses and phones, "deposit"
// or "withdraw" for transactions, and for a transaction the amount of each record as kept
// (a record with no answer: 0), as record.dat writes a balance ("250.500000"), with more
// decimals where six would not give the same float back. One record's amount has no sign (the
// op says which way); where there are several, each withdrawal's is negative, and the op is
// "withdraw" only when every transaction was one.
struct answers_described {
  std::string op;
  std::vector<std::string> amounts;
};

// The text of an amount as a journal keeps it: as "%f" writes it where that reads back as the
// same float, else with as many more decimals as it takes.
std::string amount_text(float amount);
answers_described describe_answers(const std::vector<record_answer>& answers);

}  // namespace quendavor
