// Customer list: one line per account, in the order the accounts were opened.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "console/console.h"
#include "console/shown_text.h"
#include "console/text_format.h"
#include "operations/operations.h"
#include "operations/store_messages.h"
#include "records/number_text.h"
#include "records/plain_line.h"
#include "records/record_parser.h"
#include "records/record_text_writer.h"
#include "store/account_store.h"

namespace quendavor {
namespace {

// Each line is "\n%6d\t %10s\t\t\t%10s\t\t%.0lf" of the account number, the name, the address
// and the phone, written in place.
constexpr std::string_view after_number = "\t ";
constexpr std::string_view after_name = "\t\t\t";
constexpr std::string_view after_address = "\t\t";
constexpr std::size_t number_width = 6;
constexpr std::size_t word_width = 10;

// The fields the list shows: the rest of each record is checked but not read.
constexpr field_set list_fields = fields_of({field_acc_no, field_name, field_address, field_phone});

char* write_literal(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Copies the size (at most 16) bytes at from to out in two pieces that may overlap, reading and
// writing no byte past them: a short field costs no call.
void copy_short(char* out, const char* from, std::size_t size) {
  if (size >= 8) {
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + size - 8, 8);
    std::memcpy(out, &head, 8);
    std::memcpy(out + size - 8, &tail, 8);
  } else if (size >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + size - 4, 4);
    std::memcpy(out, &head, 4);
    std::memcpy(out + size - 4, &tail, 4);
  } else if (size > 0) {
    out[0] = from[0];
    out[size / 2] = from[size / 2];
    out[size - 1] = from[size - 1];
  }
}

// The line's room leaves space for 16 bytes written at once wherever a field starts.
constexpr std::size_t short_field = 16;
static_assert(short_field <= plain_field_reach);

// "%<width>s" of text, as write_padded_text writes it; a short word without a call.
char* write_padded(char* out, std::string_view text, std::size_t width) {
  if (text.size() > short_field) return write_padded_text(out, text, width);
  std::memset(out, ' ', short_field);
  if (text.size() < width) out += width - text.size();
  copy_short(out, text.data(), text.size());
  return out + text.size();
}

// The same for a field of a line the fast path took: 16 bytes are copied at once, which the
// line holds from the field's start on.
char* write_padded_plain(char* out, std::string_view text, std::size_t width) {
  if (text.size() > short_field) return write_padded_text(out, text, width);
  std::memset(out, ' ', short_field);
  if (text.size() < width) out += width - text.size();
  std::memcpy(out, text.data(), short_field);
  return out + text.size();
}

// The list's line of a record, written where the store reads it (in its threads, for a large
// file). A number whose text is already what its conversion writes (plain digits; a phone of
// a whole part and zero decimals) is copied as it stands; any other is read and converted.
class list_line_writer final : public record_text_writer {
 public:
  explicit list_line_writer(const terminal_mode& mode)
      : display_{.terminal = mode.safe_text, .utf8 = mode.utf8} {}

  field_set fields() const override { return list_fields; }

  std::size_t room(const parsed_record& record) const override {
    return 1 + std::max(number_width, integer_room) + after_number.size() +
           std::max(word_width, record.field(field_name).size()) + after_name.size() +
           std::max(word_width, record.field(field_address).size()) + after_address.size() +
           fixed_room;
  }

  char* write(parsed_record& record, char* out) const override {
    *out++ = '\n';
    if (record.plain && !display_.terminal) return write_plain(record, out);
    std::string_view number = record.field(field_acc_no);
    out = integer_as_written(number)
              ? write_padded(out, number, number_width)
              : write_padded_integer(out, record.values.acc_no, number_width);
    out = write_literal(out, after_number);
    std::string room;  // a word as a terminal shows it, if it must change
    out = write_padded(out, shown_word(record.field(field_name), room), word_width);
    out = write_literal(out, after_name);
    out = write_padded(out, shown_word(record.field(field_address), room), word_width);
    out = write_literal(out, after_address);
    std::string_view whole = whole_part_as_written(record.field(field_phone));
    if (!whole.empty()) return write_literal(out, whole);
    return write_phone(record, out);
  }

 private:
  // The usual line: a record the fast path took, its words shown as stored.
  char* write_plain(parsed_record& record, char* out) const {
    std::string_view number = record.field(field_acc_no);
    out = plain_integer_as_written(number)
              ? write_padded_plain(out, number, number_width)
              : write_padded_integer(out, record.values.acc_no, number_width);
    out = write_literal(out, after_number);
    out = write_padded_plain(out, record.field(field_name), word_width);
    out = write_literal(out, after_name);
    out = write_padded_plain(out, record.field(field_address), word_width);
    out = write_literal(out, after_address);
    std::string_view whole = plain_whole_part_as_written(record.field(field_phone));
    if (whole.empty()) return write_phone(record, out);
    std::memcpy(out, whole.data(), short_field);  // a sign and 15 digits at most
    return out + whole.size();
  }

  static char* write_phone(parsed_record& record, char* out) {
    read_numbers(record, fields_of({field_phone}));
    return write_whole_number(out, record.values.phone);
  }

  std::string_view shown_word(std::string_view stored, std::string& room) const {
    return display_.terminal ? shown_text(stored, display_, room) : stored;
  }

  text_display display_;
};

}  // namespace

screen view_list() {
  store_error cannot;
  std::unique_ptr<record_cursor> accounts = store().read_all(cannot);
  if (!accounts) {
    say_unreadable(cannot);
    return screen::menu;
  }
  clear_screen();
  print_line("\nACC. NO.\tNAME\t\t\tADDRESS\t\t\tPHONE");
  std::size_t count = 0;
  // Printed some at a time: a few lines are gathered, many are printed as the store gives them.
  constexpr std::size_t batch = 32 * 1024;
  std::string lines(batch, '\0');
  std::size_t used = 0;
  list_line_writer writer(current_console().mode);
  std::string_view texts;
  std::size_t records = 0;
  while (accounts->next_texts(writer, texts, records)) {
    if (used + texts.size() > lines.size()) {
      print({lines.data(), used});
      used = 0;
    }
    if (texts.size() > lines.size() / 2) {
      print(texts);
    } else {
      std::memcpy(lines.data() + used, texts.data(), texts.size());
      used += texts.size();
    }
    count += records;
  }
  print({lines.data(), used});
  if (accounts->error()) {
    say_unreadable(accounts->error());
    return screen::menu;
  }
  accounts.reset();
  if (count == 0) {
    clear_screen();
    print_line("\nNO RECORDS!!");
  }
  return go_on(screen::view_list);
}

}  // namespace quendavor
