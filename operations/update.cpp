// Changing the address or the phone number of an account found by number. The clerk is asked
// about each record of the account as the store holds it; the store then applies the answers
// to the records as they stand.
#include "console/console.h"
#include "operations/operations.h"
#include "operations/store_messages.h"
#include "store/account_store.h"

namespace quendavor {
namespace {

void say_saved() {
  clear_screen();
  print("Changes saved!");
}

}  // namespace

screen update() {
  if (!can_change(false)) return screen::menu;
  if (!ask_integer("\nEnter the account no. of the customer whose info you want to change:",
                   updating.acc_no)) {
    return screen::exit;
  }
  store_error cannot;
  std::unique_ptr<account_change> change = store().change(updating.acc_no, cannot);
  if (!change) {
    say_unreadable(cannot);
    return screen::menu;
  }
  int asked = 0;
  bool changing = false;
  bool unsaid = false;  // the last record asked about was changed, and it is not said yet
  while (change->next(adding)) {
    if (unsaid) say_saved();  // it was not the last: said before the next questions
    unsaid = false;
    ++asked;
    int choice = 0;
    if (!ask_integer("\nWhich information do you want to change?\n1.Address\n2.Phone\n\nEnter your "
                     "choice(1 for address and 2 for phone):",
                     choice)) {
      return screen::exit;
    }
    clear_screen();
    record_answer answer;
    if (choice == 1) {
      if (!ask_word("Enter the new address:", updating.address, address_limit)) {
        return screen::exit;
      }
      answer = {.what = record_answer::kind::address, .address = updating.address};
    } else if (choice == 2) {
      if (!ask_real("Enter the new phone number:", updating.phone)) return screen::exit;
      answer = {.what = record_answer::kind::phone, .phone = updating.phone};
    }
    apply_answer(answer, adding);
    change->answer(answer);
    unsaid = answer.changes();
    changing = changing || unsaid;
  }
  if (change->error()) {
    say_unreadable(change->error());
    return screen::menu;
  }
  store_error err = change->commit();
  if (say_how_it_ended(err, changing) && unsaid) say_saved();
  return asked == 0 ? not_found(screen::update) : go_on(screen::update);
}

}  // namespace quendavor
