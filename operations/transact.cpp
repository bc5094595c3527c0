// Deposits and withdrawals: the balance of an account found by number changes through a
// rewrite of record.dat. Fixed accounts take neither, and a refusal leaves the file as it was.
// The clerk is asked about each record of the account as record.dat stood, the new copy
// written as the answers come; if record.dat changed meanwhile, the answers are applied in a
// locked pass to the balances as they stand then, so another copy's deposit is kept.
#include <cmath>
#include <vector>

#include "console/console.h"
#include "operations/asking_pass.h"
#include "operations/interest.h"
#include "operations/operations.h"
#include "operations/store_messages.h"
#include "records/number_text.h"

namespace quendavor {
namespace {

struct transaction {
  bool made = false;  // false: the record stays as it is
  bool deposit = false;
  float amount = 0;
};

constexpr std::string_view deposited = "\n\nDeposited successfully!";
constexpr std::string_view withdrawn = "\n\nWithdrawn successfully!";

std::string fixed6(float value) {
  char text[fixed_room];
  return {text, static_cast<std::size_t>(write_fixed(text, value, 6) - text)};
}

// The journal's op and amount: a deposit or a withdrawal, or, for several records of one
// account with both, deposits with each withdrawal as a negative amount.
void describe_for_journal(const std::vector<transaction>& answers, journal_change& change) {
  bool deposits = false;
  bool withdrawals = false;
  for (const transaction& t : answers) {
    if (!t.made) continue;
    (t.deposit ? deposits : withdrawals) = true;
  }
  change.op = withdrawals && !deposits ? "withdraw" : "deposit";
  for (const transaction& t : answers) {
    if (!t.made) continue;
    if (!change.amount.empty()) change.amount += ' ';
    change.amount += fixed6(deposits && withdrawals && !t.deposit ? -t.amount : t.amount);
  }
}

// The locked pass: the k-th answer goes to the k-th record with the number.
store_error apply_answers(int acc_no, store_listener& listener,
                          const std::vector<transaction>& answers) {
  bool any = false;
  for (const transaction& t : answers) any = any || t.made;
  record_rewrite file(&listener);
  if (store_error err = file.open()) return err;
  journal_change change;
  change.account = acc_no;
  std::size_t k = 0;
  const std::string account = "account " + std::to_string(acc_no);
  while (file.find(acc_no, adding)) {
    change.before.add(file.found_text());
    const transaction* t = k < answers.size() ? &answers[k] : nullptr;
    ++k;
    if (any && t == nullptr) return conflict(account + " has more records than when it was shown");
    if (t != nullptr && t->made) {
      if (is_fixed_account(adding.account_type)) {
        return conflict(account + " became a fixed account in another copy");
      }
      float balance = t->deposit ? adding.amount + t->amount : adding.amount - t->amount;
      if (!std::isfinite(balance)) {
        return conflict("the balance of " + account + " would be too large to keep");
      }
      adding.amount = balance;
    }
    change.after.add(file.write(adding));
  }
  if (file.error()) return file.error();
  if (any && k == 0) return conflict(account + " was removed by another copy");
  if (any && k < answers.size())
    return conflict(account + " has fewer records than when it was shown");
  if (!any) return file.commit(nullptr);
  describe_for_journal(answers, change);
  return file.commit(&change);
}

}  // namespace

screen transact() {
  if (!can_change(false)) return screen::menu;
  if (!ask_integer("Enter the account no. of the Client:", trans.acc_no)) return screen::exit;
  asking_pass file;
  if (!file.open()) return screen::menu;
  std::vector<transaction> answers;
  std::string_view unsaid;  // the success text of the last record asked about
  while (file.find(trans.acc_no, adding)) {
    print(unsaid);  // it was not the last: its text comes before the next questions
    unsaid = {};
    if (is_fixed_account(adding.account_type)) {
      print("\a\a\a\n\nYOU CANNOT DEPOSIT OR WITHDRAW CASH IN FIXED ACCOUNTS!!!!!");
      fordelay(long_pause_count);
      clear_screen();
      return screen::menu;
    }
    int choice = 0;
    if (!ask_integer(
            "\n\nDo you want to\n1.Deposit\n2.Withdraw?\n\nEnter your choice(1 for deposit and 2 "
            "for withdraw):",
            choice)) {
      return screen::exit;
    }
    bool deposit = choice == 1;
    if (!ask_real(deposit ? "Enter the amount you want to deposit:P "
                          : "Enter the amount you want to withdraw:P ",
                  trans.amount)) {
      return screen::exit;
    }
    float balance = deposit ? adding.amount + trans.amount : adding.amount - trans.amount;
    if (!std::isfinite(balance)) {
      warn("that would make the balance too large to keep; the balance is unchanged");
      answers.push_back({});
      file.keep(adding);
      continue;
    }
    answers.push_back({.made = true, .deposit = deposit, .amount = trans.amount});
    adding.amount = balance;
    file.keep(adding);
    unsaid = deposit ? deposited : withdrawn;
  }
  if (file.error()) {
    say_unreadable(file.error());
    return screen::menu;
  }
  bool changing = false;
  for (const transaction& t : answers) changing = changing || t.made;
  file.change().account = trans.acc_no;
  describe_for_journal(answers, file.change());
  store_error err;
  if (!file.commit(changing, err)) {
    err = apply_answers(trans.acc_no, file.listener_for_the_locked_pass(), answers);
  }
  if (say_how_it_ended(err, changing)) print(unsaid);
  return answers.empty() ? not_found(screen::transact) : go_on(screen::transact);
}

}  // namespace quendavor
