// Customer list: one line per account, in the order the accounts were opened.
#include <algorithm>
#include <cstring>
#include <string>

#include "console/console.h"
#include "console/text_format.h"
#include "operations/operations.h"
#include "operations/store_messages.h"
#include "records/number_text.h"
#include "store/account_store.h"

namespace quendavor {
namespace {

// Each line is "\n%6d\t %10s\t\t\t%10s\t\t%.0lf" of the account number, the name, the address
// and the phone, written in place: the fields are taken as the store holds them and converted
// straight into the text printed.
constexpr std::string_view after_number = "\t ";
constexpr std::string_view after_name = "\t\t\t";
constexpr std::string_view after_address = "\t\t";
constexpr std::size_t number_width = 6;
constexpr std::size_t word_width = 10;

// The fields the list shows: the rest of each record is checked but not read.
constexpr field_set list_fields = fields_of({field_acc_no, field_name, field_address, field_phone});

// The most bytes a line of these words takes.
std::size_t line_room(std::string_view name, std::string_view address) {
  return 1 + std::max(number_width, integer_room) + after_number.size() +
         std::max(word_width, name.size()) + after_name.size() +
         std::max(word_width, address.size()) + after_address.size() + fixed_room;
}

char* write_literal(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Writes one line of the list at out; returns its end.
char* write_list_line(char* out, const account_record& numbers, std::string_view name,
                      std::string_view address) {
  *out++ = '\n';
  out = write_padded_integer(out, numbers.acc_no, number_width);
  out = write_literal(out, after_number);
  out = write_padded_text(out, name, word_width);
  out = write_literal(out, after_name);
  out = write_padded_text(out, address, word_width);
  out = write_literal(out, after_address);
  return write_whole_number(out, numbers.phone);
}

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
  // Printed some at a time: nothing is read while the list is written.
  constexpr std::size_t batch = 32 * 1024;
  std::string lines(2 * batch, '\0');
  std::size_t used = 0;
  std::string name_room, address_room;  // the words as a terminal shows them, if need be
  record_words words;
  while (file->next_in_place(adding, words, list_fields)) {
    std::string_view name = shown(words[field_name], name_room);
    std::string_view address = shown(words[field_address], address_room);
    std::size_t room = line_room(name, address);
    if (used + room > lines.size()) {
      print({lines.data(), used});
      used = 0;
      if (room > lines.size()) lines.resize(room);  // words as long as a record may be
    }
    used = static_cast<std::size_t>(write_list_line(lines.data() + used, adding, name, address) -
                                    lines.data());
    if (used >= batch) {
      print({lines.data(), used});
      used = 0;
    }
    ++count;
  }
  print({lines.data(), used});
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
