// Customer list: one line per account, in the order the accounts were opened.
#include "console/console.h"
#include "console/text_format.h"
#include "operations/operations.h"
#include "operations/store_messages.h"
#include "store/account_store.h"

namespace quendavor {
namespace {

const text_pattern list_line("\n%6d\t %10s\t\t\t%10s\t\t%.0lf");
// The fields the list shows: the rest of each record is checked but not read.
constexpr field_set list_fields = fields_of({field_acc_no, field_name, field_address, field_phone});

}  // namespace

screen view_list() {
  store_error cannot;
  std::unique_ptr<record_cursor> file = store().read_all(cannot);
  if (!file) {
    say_unreadable(cannot);
    return screen::menu;
  }
  clear_screen();
  print_line("\nACC. NO.\tNAME\t\t\tADDRESS\t\t\tPHONE");
  int count = 0;
  std::string lines;  // printed some at a time: nothing is read while the list is written
  std::string name_room, address_room;  // the words as a terminal shows them, if need be
  while (file->next(adding, list_fields)) {
    list_line.append_to(lines, {adding.acc_no, shown(adding.name, name_room),
                                shown(adding.address, address_room), adding.phone});
    if (lines.size() >= 32 * 1024) {
      print(lines);
      lines.clear();
    }
    ++count;
  }
  print(lines);
  if (file->error()) {
    say_unreadable(file->error());
    return screen::menu;
  }
  file.reset();
  if (count == 0) {
    clear_screen();
    print_line("\nNO RECORDS!!");
  }
  return go_on(screen::view_list);
}

}  // namespace quendavor
