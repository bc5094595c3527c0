// Changing the address or the phone number of an account found by number, through a rewrite
// of record.dat.
#include "console/console.h"
#include "operations/operations.h"
#include "records/record_files.h"

namespace quendavor {

screen update() {
  record_rewrite file;
  if (!file.open()) return screen::menu;
  if (!ask_integer("\nEnter the account no. of the customer whose info you want to change:",
                   updating.acc_no)) {
    return screen::exit;
  }
  bool found = false;
  // find copies the records of other accounts to new.dat as it goes.
  while (file.find(updating.acc_no)) {
    found = true;
    int choice = 0;
    if (!ask_integer("\nWhich information do you want to change?\n1.Address\n2.Phone\n\nEnter your "
                     "choice(1 for address and 2 for phone):",
                     choice)) {
      return screen::exit;
    }
    clear_screen();
    if (choice == 1) {
      if (!ask_word("Enter the new address:", updating.address, address_limit)) {
        return screen::exit;
      }
      adding.address = updating.address;
    } else if (choice == 2) {
      if (!ask_real("Enter the new phone number:", updating.phone)) return screen::exit;
      adding.phone = updating.phone;
    }
    file.write(adding);
    if (choice == 1 || choice == 2) {
      clear_screen();
      print("Changes saved!");
    }
  }
  if (file.failed()) return screen::menu;
  file.commit();
  return found ? go_on(screen::update) : not_found(screen::update);
}

}  // namespace quendavor
