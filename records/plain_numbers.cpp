/*
 * Turns the number texts of a record into values on request. read_plain_numbers picks the wanted
 * fields not read yet, sends each text to the reader for its kind and marks them in numbers_read,
 * so a later call skips them. Reals with six zero decimals take a short whole-number path, the
 * others go through plain_digits_of. These readers check nothing, so the text must already have
 * passed the line check.
 */
#include "records/plain_numbers.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "records/number_grammar.h"
#include "records/plain_digits.h"

namespace quendavor {
namespace {

// The sum is kept in 64 bits because the magnitude of -2147483648 does not fit an int until it is
// negated.
int plain_integer_value(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  bool negative = *p == '-';
  if (negative) ++p;
  std::int64_t magnitude = 0;
  for (; end - p >= 2; p += 2) magnitude = magnitude * 100 + (p[0] - '0') * 10 + (p[1] - '0');
  if (p < end) magnitude = magnitude * 10 + (*p - '0');
  return static_cast<int>(negative ? -magnitude : magnitude);
}

record_date plain_date_value(std::string_view text) {
  std::size_t first = text.find('/');
  std::size_t second = text.find('/', first + 1);
  return {plain_integer_value(text.substr(0, first)),
          plain_integer_value(text.substr(first + 1, second - first - 1)),
          plain_integer_value(text.substr(second + 1))};
}

template <typename Real>
void plain_real_value(std::string_view text, Real& value) {
  // A whole number with six zero decimals, as a phone number is: its whole part alone.
  std::size_t first = text[0] == '-' ? 1 : 0;
  // This wraps round for a text too short to end in ".000000", so the size test must stay in the
  // condition below.
  std::size_t whole = text.size() - first - 7;
  if (text.size() >= first + 8 && whole <= 15 &&
      std::memcmp(text.data() + text.size() - 7, ".000000", 7) == 0) {
    const char* p = text.data() + first;
    // For "1234567890.000000" whole is 10 and head is 2: the loop gives 12, then eight_digits
    // supplies 34567890.
    std::size_t head = whole >= 8 ? whole - 8 : whole;  // the digits before the last eight
    std::uint64_t digits = 0;
    for (std::size_t i = 0; i < head; ++i) digits = digits * 10 + static_cast<unsigned>(p[i] - '0');
    if (whole >= 8) {
      std::uint64_t bytes;
      std::memcpy(&bytes, p + head, sizeof bytes);
      digits = digits * 100000000 + eight_digits(bytes);
    }
    auto read = static_cast<Real>(static_cast<double>(digits));  // exact below 2^53
    value = first == 1 ? -read : read;
    return;
  }
  plain_value_of(text, plain_digits_of(text), value);
}

}  // namespace

plain_digits plain_digits_of(std::string_view text) {
  plain_digits d;
  const char* p = text.data();
  const char* end = p + text.size();
  d.value.negative = *p == '-';
  if (d.value.negative) ++p;
  // A single zero before the point does not count: "0.5" gives false, "07.5" true.
  d.leading_zero = *p == '0' && p[1] != '.';
  std::uint64_t digits = 0;
  const char* whole = p;
  for (; *p != '.'; ++p) digits = digits * 10 + static_cast<unsigned>(*p - '0');
  d.whole_digits = static_cast<std::size_t>(p - whole);
  const char* fraction = ++p;
  for (; p < end; ++p) digits = digits * 10 + static_cast<unsigned>(*p - '0');
  d.value.significand = digits;
  d.value.exponent = -static_cast<int>(p - fraction);
  // The exponent is zero or negative, so subtracting it adds the decimals: "12.345" gives 2 + 3.
  // Any 19 digits fit in 64 bits; with more, significand may have wrapped.
  d.fits = d.whole_digits - static_cast<std::size_t>(d.value.exponent) <= 19;
  return d;
}

void read_plain_numbers(parsed_record& record, field_set wanted) {
  account_record& values = record.values;
  // Words are masked out here, so the word case below is not reached.
  field_set unread = wanted & ~record.numbers_read & number_fields;
  for (field_set left = unread; left != 0; left &= left - 1) {
    auto i = static_cast<std::size_t>(std::countr_zero(left));
    const field_description& f = record_fields[i];
    std::string_view text = record.field(i);
    switch (f.kind) {
      case field_kind::integer:
        values.*f.integer = plain_integer_value(text);
        break;
      case field_kind::word:
        break;
      case field_kind::date:
        values.*f.date = plain_date_value(text);
        break;
      case field_kind::real:
        plain_real_value(text, values.*f.real);
        break;
      case field_kind::single_real:
        plain_real_value(text, values.*f.single_real);
        break;
    }
  }
  record.numbers_read |= unread;
}

}  // namespace quendavor
