// Deposits and withdrawals: the balance of an account found by number changes through a
// rewrite of record.dat. Fixed accounts take neither, and a refusal leaves the file as it was.
#include <cmath>

#include "console/console.h"
#include "operations/interest.h"
#include "operations/operations.h"
#include "records/record_files.h"

namespace quendavor {

screen transact() {
  record_rewrite file;
  if (!file.open()) return screen::menu;
  if (!ask_integer("Enter the account no. of the Client:", trans.acc_no)) return screen::exit;
  bool found = false;
  // find copies the records of other accounts to new.dat as it goes.
  while (file.find(trans.acc_no)) {
    found = true;
    if (is_fixed_account(adding.account_type)) {
      file.abandon();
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
      file.write(adding);
      continue;
    }
    adding.amount = balance;
    file.write(adding);
    print(deposit ? "\n\nDeposited successfully!" : "\n\nWithdrawn successfully!");
  }
  if (file.failed()) return screen::menu;
  file.commit();
  return found ? go_on(screen::transact) : not_found(screen::transact);
}

}  // namespace quendavor
