// Customer list: one line per account, in file order.
#include "console/console.h"
#include "console/text_format.h"
#include "operations/operations.h"
#include "operations/store_messages.h"

namespace quendavor {
namespace {

const text_pattern list_line("\n%6d\t %10s\t\t\t%10s\t\t%.0lf");
// The fields the list shows: the rest of each record is checked but not read.
constexpr field_set list_fields = fields_of({field_acc_no, field_name, field_address, field_phone});

}  // namespace

screen view_list() {
  record_scan file(&store_messages());
  if (!open_for_reading(file)) return screen::menu;
  clear_screen();
  print_line("\nACC. NO.\tNAME\t\t\tADDRESS\t\t\tPHONE");
  int count = 0;
  std::string lines;  // printed some at a time: nothing is read while the list is written
  while (file.next(adding, list_fields)) {
    list_line.append_to(lines, {adding.acc_no, adding.name, adding.address, adding.phone});
    if (lines.size() >= 32 * 1024) {
      print(lines);
      lines.clear();
    }
    ++count;
  }
  print(lines);
  if (file.error()) {
    say_unreadable(file.error());
    return screen::menu;
  }
  file.close();
  if (count == 0) {
    clear_screen();
    print_line("\nNO RECORDS!!");
  }
  return go_on(screen::view_list);
}

}  // namespace quendavor
