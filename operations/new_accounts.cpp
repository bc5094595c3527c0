// Opening an account: the details are asked, an account number in use is refused, and the new
// account is appended to record.dat. The number is looked for when it is typed, and again, in
// the locked pass that appends, in case another copy took it meanwhile.
#include "console/console.h"
#include "operations/operations.h"
#include "operations/store_messages.h"
#include "records/record_line.h"

namespace quendavor {
namespace {

enum class search { free, in_use, failed };

search look_for(int acc_no) {
  record_scan file(&store_waits());
  if (!open_for_reading(file)) return search::failed;
  account_record found;
  bool in_use = file.find(acc_no, found);
  if (file.error()) {
    say_unreadable(file.error());
    return search::failed;
  }
  return in_use ? search::in_use : search::free;
}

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
    search number = look_for(checking.acc_no);
    if (number == search::failed) return screen::menu;
    if (number == search::in_use) {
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
    record_append file(&store_messages());
    store_error err = file.open();
    if (!err) {
      account_record taken;
      bool in_use = file.find(adding.acc_no, taken);
      if (in_use) {
        file.close();
        say_in_use();  // another copy took the number while this one asked
        continue;
      }
      if (file.error()) {
        err = file.error();
        file.close();
      } else {
        journal_change change{.op = "open", .account = adding.acc_no};
        std::string line;
        append_record_line(line, adding);
        line.pop_back();
        change.after.add(line);
        err = file.append(adding, &change);
      }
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
