// Opening an account: the details are asked, an account number in use is refused, and the new
// account is added after the others. The number is looked for when it is typed, and the store
// refuses it again if another copy took it meanwhile.
#include "console/console.h"
#include "operations/operations.h"
#include "operations/store_messages.h"
#include "store/account_store.h"

namespace quendavor {
namespace {

void say_in_use() {
  print("Account no. already in use!");
  fordelay(long_pause_count);
}

}  // namespace

screen new_accounts() {
  if (!can_change(true)) return screen::menu;
  // Kept apart from adding, which holds the new account as it is asked.
  record_date today;
  for (;;) {
    clear_screen();
    print_banner("\t\t\t\xb2\xb2\xb2 ADD RECORD  \xb2\xb2\xb2\xb2");
    if (!ask_date("\n\n\nEnter today's date(mm/dd/yyyy):", today)) return screen::exit;
    if (!ask_integer("\nEnter the account number:", checking.acc_no)) return screen::exit;
    store_error err;
    std::unique_ptr<account_opening> opening = store().opening(err);
    bool in_use = false;
    if (opening) err = opening->look_up(checking.acc_no, in_use);
    if (err) {
      say_unreadable(err);
      return screen::menu;
    }
    if (in_use) {
      say_in_use();
      continue;
    }
    adding.acc_no = checking.acc_no;
    adding.deposit_date = today;
    if (!ask_word("\nEnter the name:", adding.name, name_limit) ||
        !ask_date("\nEnter the date of birth(mm/dd/yyyy):", adding.dob) ||
        !ask_integer("\nEnter the age:", adding.age) ||
        !ask_word("\nEnter the address:", adding.address, address_limit) ||
        !ask_word("\nEnter the citizenship number:", adding.citizenship_no, citizenship_no_limit) ||
        !ask_real("\nEnter the phone number: ", adding.phone) ||
        !ask_real("\nEnter the amount to deposit:P", adding.amount) ||
        !ask_word("\nType of account:\n\t#Saving\n\t#Current\n\t#Fixed1(for 1 year)\n\t#Fixed2(for "
                  "2 years)\n\t#Fixed3(for 3 years)\n\n\tEnter your choice:",
                  adding.account_type, account_type_limit)) {
      return screen::exit;
    }
    bool taken_meanwhile = false;
    err = opening->add(adding, taken_meanwhile);
    if (taken_meanwhile) {
      say_in_use();  // another copy took the number while this one asked
      continue;
    }
    if (err) {
      say_not_saved(err);
    } else {
      print("\nAccount created successfully!");
    }
    return go_on(screen::new_accounts);
  }
}

}  // namespace quendavor
