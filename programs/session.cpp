/*
 * Ties each screen value to the function that runs it, and goes from screen to screen by the value
 * each function returns until that value is exit.
 */
#include "programs/session.h"

#include "console/console.h"
#include "console/login.h"
#include "operations/operations.h"

namespace quendavor {

screen show(screen current) {
  switch (current) {
    case screen::login:
      return login();
    case screen::menu:
      return menu();
    case screen::new_accounts:
      return new_accounts();
    case screen::update:
      return update();
    case screen::transact:
      return transact();
    case screen::see:
      return see();
    case screen::deleted:
      return deleted();
    case screen::view_list:
      return view_list();
    case screen::exit:
      break;
  }
  return screen::exit;
}

// Starting at exit shows no screen but still runs close; an exception from a screen passes through
// and skips it.
void run_session(screen first) {
  for (screen next = first; next != screen::exit;) next = show(next);
  close();
}

}  // namespace quendavor
