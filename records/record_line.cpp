#include "records/record_line.h"

#include <cstring>

#include "records/number_text.h"

namespace quendavor {
namespace {

char* write_word(char* out, const std::string& word) {
  std::memcpy(out, word.data(), word.size());
  return out + word.size();
}

char* write_date(char* out, const record_date& date) {
  out = write_integer(out, date.month);
  *out++ = '/';
  out = write_integer(out, date.day);
  *out++ = '/';
  return write_integer(out, date.year);
}

}  // namespace

std::size_t record_line_room(const account_record& record) {
  return record.name.size() + record.address.size() + record.citizenship_no.size() +
         record.account_type.size() + 8 * integer_room + 2 * fixed_room + 16;
}

char* write_record_line(char* out, const account_record& record) {
  out = write_integer(out, record.acc_no);
  *out++ = ' ';
  out = write_word(out, record.name);
  *out++ = ' ';
  out = write_date(out, record.dob);
  *out++ = ' ';
  out = write_integer(out, record.age);
  *out++ = ' ';
  out = write_word(out, record.address);
  *out++ = ' ';
  out = write_word(out, record.citizenship_no);
  *out++ = ' ';
  out = write_fixed(out, record.phone, 6);
  *out++ = ' ';
  out = write_word(out, record.account_type);
  *out++ = ' ';
  out = write_fixed(out, record.amount, 6);
  *out++ = ' ';
  out = write_date(out, record.deposit_date);
  *out++ = '\n';
  return out;
}

void append_record_line(std::string& out, const account_record& record) {
  std::string line(record_line_room(record), '\0');
  line.resize(static_cast<std::size_t>(write_record_line(line.data(), record) - line.data()));
  out += line;
}

void append_fixed(std::string& out, double value, int decimals) {
  char text[fixed_room];
  out.append(text, write_fixed(text, value, decimals));
}

void append_integer(std::string& out, int value) {
  char text[integer_room];
  out.append(text, write_integer(text, value));
}

}  // namespace quendavor
