#include "store/answers.h"

#include <charconv>
#include <cmath>

#include "records/letter_case.h"
#include "records/number_grammar.h"
#include "records/number_text.h"

namespace quendavor {
namespace {

bool is_transaction(const record_answer& answer) {
  return answer.what == record_answer::kind::deposit ||
         answer.what == record_answer::kind::withdraw;
}

}  // namespace

bool is_fixed_account(std::string_view account_type) {
  return same_ignoring_case(account_type, "fixed1") || same_ignoring_case(account_type, "fixed2") ||
         same_ignoring_case(account_type, "fixed3");
}

float balance_after(float balance, const record_answer& answer) {
  return answer.what == record_answer::kind::deposit ? balance + answer.amount
                                                     : balance - answer.amount;
}

std::optional<std::string> answer_refused(const record_answer& answer,
                                          const account_record& record) {
  if (!is_transaction(answer)) return std::nullopt;
  const std::string account = "account " + std::to_string(record.acc_no);
  if (is_fixed_account(record.account_type)) {
    return account + " became a fixed account in another copy";
  }
  if (!std::isfinite(balance_after(record.amount, answer))) {
    return "the balance of " + account + " would be too large to keep";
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

std::string amount_text(float amount) {
  char text[fixed_room];
  std::string written(text, static_cast<std::size_t>(write_fixed(text, amount, 6) - text));
  float back = 0;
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
    bool negative = answers.size() > 1 && a.what == record_answer::kind::withdraw;
    described.amounts.push_back(amount_text(negative ? -amount : amount));
  }
  return described;
}

}  // namespace quendavor
