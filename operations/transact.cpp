// Deposits and withdrawals: the balance of an account found by number changes. Fixed accounts
// take neither; an amount that would make the balance infinite, or that the balance cannot
// hold, is refused; a refusal changes nothing. The clerk is asked about each record of the
// account as the store holds it; the store then applies the answers to the balances as they
// stand, so another copy's deposit meanwhile is kept.
#include <cmath>

#include "console/console.h"
#include "operations/operations.h"
#include "operations/store_messages.h"
#include "store/account_store.h"

namespace quendavor {
namespace {

constexpr std::string_view deposited = "\n\nDeposited successfully!";
constexpr std::string_view withdrawn = "\n\nWithdrawn successfully!";

}  // namespace

screen transact() {
  if (!can_change(false)) return screen::menu;
  if (!ask_integer("Enter the account no. of the Client:", trans.acc_no)) return screen::exit;
  store_error cannot;
  std::unique_ptr<account_change> change = store().change(trans.acc_no, cannot);
  if (!change) {
    say_unreadable(cannot);
    return screen::menu;
  }
  int asked = 0;
  bool changing = false;
  std::string_view unsaid;  // the success text of the last record asked about
  while (change->next(adding)) {
    print(unsaid);  // it was not the last: its text comes before the next questions
    unsaid = {};
    ++asked;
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
    record_answer answer{
        .what = deposit ? record_answer::kind::deposit : record_answer::kind::withdraw,
        .amount = trans.amount};
    float balance = balance_after(adding.amount, answer);
    if (!std::isfinite(balance)) {
      warn("that would make the balance too large to keep; the balance is unchanged");
      change->answer({});
      continue;
    }
    if (balance_cannot_hold(adding.amount, answer)) {
      warn(why_balance_cannot_hold(adding.amount, answer) + "; the balance is unchanged");
      change->answer({});
      continue;
    }
    adding.amount = balance;
    change->answer(answer);
    changing = true;
    unsaid = deposit ? deposited : withdrawn;
  }
  if (change->error()) {
    say_unreadable(change->error());
    return screen::menu;
  }
  store_error err = change->commit();
  if (say_how_it_ended(err, changing)) print(unsaid);
  return asked == 0 ? not_found(screen::transact) : go_on(screen::transact);
}

}  // namespace quendavor
