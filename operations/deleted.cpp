// Removing an account: every record with the number typed is left out of the rewrite.
#include "console/console.h"
#include "operations/operations.h"
#include "records/record_files.h"

namespace quendavor {

screen deleted() {
  record_rewrite file;
  if (!file.open()) return screen::menu;
  if (!ask_integer("Enter the account no. of the customer you want to delete:",
                   remittance.acc_no)) {
    return screen::exit;
  }
  int removed = 0;
  // The records with that number are left out; find copies every other to new.dat.
  while (file.find(remittance.acc_no)) {
    print_line("\nRecord deleted successfully!");
    flush_output();  // shown as the record is met, before the rest of the file is copied
    ++removed;
  }
  if (file.failed()) return screen::menu;
  file.commit();
  return removed > 0 ? go_on(screen::deleted) : not_found(screen::deleted);
}

}  // namespace quendavor
