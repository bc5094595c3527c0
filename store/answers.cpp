/*
 * Checks and applies the clerk's answers when a change is saved. answers_in_turn puts a changing
 * answer through answer_refused and, if nothing is refused, apply_answer; both get the new balance
 * from balance_after, so the check and the change agree on float rounding. The caller runs apply
 * once per record in order, then finish, which catches records that have gone. describe_answers
 * separately turns the same answers into journal text, without looking at the records.
 */
#include "store/answers.h"

#include <charconv>
#include <cmath>

#include "records/letter_case.h"
#include "records/number_grammar.h"
#include "records/number_text.h"

namespace quendavor {
namespace {

std::string fixed(double value, int precision) {
  char text[fixed_room];
  return {text, static_cast<std::size_t>(write_fixed(text, value, precision) - text)};
}

bool is_transaction(const record_answer& answer) {
  return answer.what == record_answer::kind::deposit ||
         answer.what == record_answer::kind::withdraw;
}

}  // namespace

bool is_fixed_account(std::string_view account_type) {
  return same_ignoring_case(account_type, "fixed1") || same_ignoring_case(account_type, "fixed2") ||
         same_ignoring_case(account_type, "fixed3");
}

// Every kind other than deposit is subtracted, so a caller must first know that the answer is a
// transaction.
float balance_after(float balance, const record_answer& answer) {
  return answer.what == record_answer::kind::deposit ? balance + answer.amount
                                                     : balance - answer.amount;
}

bool balance_cannot_hold(float balance, const record_answer& answer) {
  return is_transaction(answer) && answer.amount != 0 && balance_after(balance, answer) == balance;
}

std::string why_balance_cannot_hold(float balance, const record_answer& answer) {
  return "the balance P " + fixed(balance, 2) + " cannot hold a change of P " +
         fixed(answer.amount, 2);
}

std::optional<std::string> answer_refused(const record_answer& answer,
                                          const account_record& record) {
  if (!is_transaction(answer)) return std::nullopt;
  const std::string account = "account " + std::to_string(record.acc_no);
  if (is_fixed_account(record.account_type)) {
    return account + " became a fixed account in another copy";
  }
  // Float addition overflows to infinity without an error: 3e38 plus 3e38 passes the largest
  // float, about 3.4e38.
  if (!std::isfinite(balance_after(record.amount, answer))) {
    return "the balance of " + account + " would be too large to keep";
  }
  if (balance_cannot_hold(record.amount, answer)) {
    return account + ": " + why_balance_cannot_hold(record.amount, answer);
  }
  return std::nullopt;
}

void apply_answer(const record_answer& answer, account_record& record) {
  switch (answer.what) {
    case record_answer::kind::none:
      break;
    case record_answer::kind::address:
      record.address = answer.address;
      break;
    case record_answer::kind::phone:
      record.phone = answer.phone;
      break;
    case record_answer::kind::deposit:
    case record_answer::kind::withdraw:
      record.amount = balance_after(record.amount, answer);
      break;
  }
}

// Only a reference to answers is kept, so the vector must outlive this object.
answers_in_turn::answers_in_turn(int acc_no, const std::vector<record_answer>& answers)
    : answers_(answers), account_("account " + std::to_string(acc_no)) {
  for (const record_answer& a : answers) changes_ = changes_ || a.changes();
}

bool answers_in_turn::apply(account_record& record) {
  if (next_ >= answers_.size()) {
    ++next_;
    if (!changes_) return true;
    why_ = account_ + " has more records than when it was shown";
    return false;
  }
  // The turn is used up even by an answer of none, so positions stay matched: with none and then a
  // deposit of 50, the first record passes untouched and the second gets the 50.
  const record_answer& answer = answers_[next_++];
  if (!answer.changes()) return true;
  if (auto why = answer_refused(answer, record)) {
    why_ = *why;
    return false;
  }
  apply_answer(answer, record);
  return true;
}

bool answers_in_turn::finish() {
  if (!changes_) return true;
  // Zero is tested first because it is also below the size; two answers and one record leave next_
  // at 1, which means fewer records, not a removed account.
  if (next_ == 0) {
    why_ = account_ + " was removed by another copy";
  } else if (next_ < answers_.size()) {
    why_ = account_ + " has fewer records than when it was shown";
  } else {
    return true;
  }
  return false;
}

std::string amount_text(float amount) {
  char text[fixed_room];
  std::string written(text, static_cast<std::size_t>(write_fixed(text, amount, 6) - text));
  float back = 0;
  // Decimals are added until the text reads back as the same float: 0.0000001 is written 0.000000
  // at six, which reads as zero, and is settled at seven.
  for (int decimals = 7; decimals <= 60 && !(convert_real(written, back) && back == amount);
       ++decimals) {
    char longer[512];
    auto [end, ec] = std::to_chars(longer, longer + sizeof longer, static_cast<double>(amount),
                                   std::chars_format::fixed, decimals);
    if (ec != std::errc{}) break;
    written.assign(longer, end);
  }
  return written;
}

answers_described describe_answers(const std::vector<record_answer>& answers) {
  bool deposits = false;
  bool withdrawals = false;
  bool updates = false;
  for (const record_answer& a : answers) {
    deposits = deposits || a.what == record_answer::kind::deposit;
    withdrawals = withdrawals || a.what == record_answer::kind::withdraw;
    updates =
        updates || a.what == record_answer::kind::address || a.what == record_answer::kind::phone;
  }
  answers_described described;
  if (updates) {
    described.op = "update";
    return described;
  }
  described.op = withdrawals && !deposits ? "withdraw" : "deposit";
  for (const record_answer& a : answers) {
    float amount = is_transaction(a) ? a.amount : 0.0f;
    // A deposit of 250.5 and a withdrawal of 50 give op deposit with 250.500000 and -50.000000; a
    // lone withdrawal of 50 gives op withdraw with 50.000000.
    bool negative = answers.size() > 1 && a.what == record_answer::kind::withdraw;
    described.amounts.push_back(amount_text(negative ? -amount : amount));
  }
  return described;
}

}  // namespace quendavor
