// The main menu and the closing routine.
#include "console/console.h"

namespace quendavor {
namespace {

constexpr std::string_view closing_line = "Thank you for banking with QUENDAVOR. Goodbye!";

constexpr std::string_view choices =
    "\n\n\t\t1.Create new account\n\t\t2.Update information of existing account\n\t\t3.For "
    "transactions\n\t\t4.Check the details of existing account\n\t\t5.Removing existing "
    "account\n\t\t6.View customer's list\n\t\t7.Exit\n\n\n\n\n\t\t Enter your choice:";

}  // namespace

screen menu() {
  clear_screen();
  set_colours();
  print("\n\n\t\t\tQUENDAVOR");
  // The shade blocks are written as single 0xB2 bytes; print_banner replaces them where the
  // terminal uses UTF-8.
  print_banner(
      "\n\n\n\t\t\t\xb2\xb2\xb2\xb2\xb2\xb2\xb2 WELCOME TO THE MAIN MENU "
      "\xb2\xb2\xb2\xb2\xb2\xb2\xb2");
  int choice = 0;
  // After a token that is no number only the choices are printed again, while a number out of
  // range redraws the whole screen through the default case.
  if (!ask_integer(choices, choice)) return screen::exit;
  clear_screen();
  switch (choice) {
    case 1:
      return screen::new_accounts;
    case 2:
      return screen::update;
    case 3:
      return screen::transact;
    case 4:
      return screen::see;
    case 5:
      return screen::deleted;
    case 6:
      return screen::view_list;
    case 7:
      return screen::exit;
    default:
      return screen::menu;  // a choice outside 1 to 7 shows the menu again
  }
}

void close() {
  // Done first, so the closing line and whatever follows the program appear in the terminal's own
  // colours.
  reset_colours();
  print("\n\n\n\n");
  print_line(closing_line);
  flush_output();
}

}  // namespace quendavor
