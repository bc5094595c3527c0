// Removing an account: every record with the number typed goes. The removal asks only the
// number, so the store finds, removes and saves in one pass, and what was removed is said
// once that is saved.
#include "console/console.h"
#include "operations/operations.h"
#include "operations/store_messages.h"
#include "store/account_store.h"

namespace quendavor {

screen deleted() {
  if (!can_change(false)) return screen::menu;
  if (!ask_integer("Enter the account no. of the customer you want to delete:",
                   remittance.acc_no)) {
    return screen::exit;
  }
  int removed = 0;
  bool opened = false;
  store_error err = store().remove(remittance.acc_no, removed, opened);
  if (!opened) {
    say_unreadable(err);
    return screen::menu;
  }
  if (say_how_it_ended(err, removed > 0)) {
    for (int i = 0; i < removed; ++i) print_line("\nRecord deleted successfully!");
  }
  return removed > 0 ? go_on(screen::deleted) : not_found(screen::deleted);
}

}  // namespace quendavor
