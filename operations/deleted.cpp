// Removing an account: every record with the number typed is left out of the rewrite. The
// removal asks only the number, so it finds, writes and commits in one locked pass, and says
// what it removed once that is saved.
#include "console/console.h"
#include "operations/operations.h"
#include "operations/store_messages.h"

namespace quendavor {

screen deleted() {
  if (!can_change(false)) return screen::menu;
  if (!ask_integer("Enter the account no. of the customer you want to delete:",
                   remittance.acc_no)) {
    return screen::exit;
  }
  int removed = 0;
  store_error err;
  {
    record_rewrite file(&store_messages());
    if (store_error cannot = file.open()) {
      say_unreadable(cannot);
      return screen::menu;
    }
    journal_change change{.op = "remove", .account = remittance.acc_no};
    while (file.find(remittance.acc_no, adding)) {  // not written: left out of new.dat
      change.before.add(file.found_text());
      ++removed;
    }
    err = file.error() ? file.error() : file.commit(removed > 0 ? &change : nullptr);
  }
  if (say_how_it_ended(err, removed > 0)) {
    for (int i = 0; i < removed; ++i) print_line("\nRecord deleted successfully!");
  }
  return removed > 0 ? go_on(screen::deleted) : not_found(screen::deleted);
}

}  // namespace quendavor
