#include "records/record_line.h"

#include <charconv>

namespace quendavor {
namespace {

// Room for any double in fixed notation with six decimals (309 integer digits and a sign).
constexpr int fixed_room = 330;

void append_date(std::string& out, const record_date& date) {
  append_integer(out, date.month);
  out.push_back('/');
  append_integer(out, date.day);
  out.push_back('/');
  append_integer(out, date.year);
}

}  // namespace

void append_integer(std::string& out, int value) {
  char digits[12];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

void append_fixed(std::string& out, double value, int decimals) {
  char text[fixed_room + 20];
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  out.append(text, result.ptr);
}

void append_record_line(std::string& out, const account_record& record) {
  append_integer(out, record.acc_no);
  out.push_back(' ');
  out.append(record.name);
  out.push_back(' ');
  append_date(out, record.dob);
  out.push_back(' ');
  append_integer(out, record.age);
  out.push_back(' ');
  out.append(record.address);
  out.push_back(' ');
  out.append(record.citizenship_no);
  out.push_back(' ');
  append_fixed(out, record.phone, 6);
  out.push_back(' ');
  out.append(record.account_type);
  out.push_back(' ');
  append_fixed(out, record.amount, 6);
  out.push_back(' ');
  append_date(out, record.deposit_date);
  out.push_back('\n');
}

}  // namespace quendavor
