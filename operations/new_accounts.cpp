// Opening an account: the details are asked, an account number in use is refused, and the new
// account is appended to record.dat.
#include "console/console.h"
#include "operations/operations.h"
#include "records/record_files.h"

namespace quendavor {

screen new_accounts() {
  record_append file;
  if (!file.open()) return screen::menu;
  // Kept apart from adding, which each record read overwrites during the search.
  record_date today;
  for (;;) {
    clear_screen();
    print_banner("\t\t\t\xb2\xb2\xb2 ADD RECORD  \xb2\xb2\xb2\xb2");
    if (!ask_date("\n\n\nEnter today's date(mm/dd/yyyy):", today)) return screen::exit;
    if (!ask_integer("\nEnter the account number:", checking.acc_no)) return screen::exit;
    if (!file.rewind()) return screen::menu;
    bool in_use = file.find(checking.acc_no);
    if (file.failed()) return screen::menu;
    if (!in_use) break;
    print("Account no. already in use!");
    fordelay(long_pause_count);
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
      !ask_word("\nType of account:\n\t#Saving\n\t#Current\n\t#Fixed1(for 1 year)\n\t#Fixed2(for 2 "
                "years)\n\t#Fixed3(for 3 years)\n\n\tEnter your choice:",
                adding.account_type, account_type_limit)) {
    return screen::exit;
  }
  bool saved = file.append(adding);
  file.close();
  if (saved) print("\nAccount created successfully!");
  return go_on(screen::new_accounts);
}

}  // namespace quendavor
