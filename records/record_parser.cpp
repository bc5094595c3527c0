#include "records/record_parser.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "records/number_text.h"
#include "records/plain_line.h"

namespace quendavor {
namespace {

// The white space of the C locale, as a table: the parser asks for every byte it passes.
constexpr auto space_table = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[c] = true;
  return table;
}();

bool blank(char c) {
  return space_table[static_cast<unsigned char>(c)];
}
bool is_digit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

class cursor {
 public:
  cursor(const char* begin, const char* end, bool at_end) : p_(begin), end_(end), at_end_(at_end) {}

  parse_result integer(int& value, std::string_view& text) {
    if (parse_result r = skip_space(); r != parse_result::complete) return r;
    const char* start = p_;
    bool negative = false;
    if (*p_ == '+' || *p_ == '-') negative = *p_++ == '-';
    const char* digits = p_;
    while (p_ < end_ && *p_ == '0') ++p_;
    const char* significant = p_;
    std::uint64_t magnitude = 0;
    while (p_ < end_ && is_digit(*p_)) {
      if (p_ - significant < 11) magnitude = magnitude * 10 + static_cast<unsigned>(*p_ - '0');
      ++p_;
    }
    if (p_ == end_ && !at_end_) return parse_result::incomplete;
    if (p_ == digits || p_ - significant > 10) return parse_result::damaged;
    if (magnitude > (negative ? 2147483648u : 2147483647u)) return parse_result::damaged;
    value = static_cast<int>(negative ? -static_cast<std::int64_t>(magnitude)
                                      : static_cast<std::int64_t>(magnitude));
    text = {start, static_cast<std::size_t>(p_ - start)};
    return parse_result::complete;
  }

  parse_result word(std::string_view& text) {
    if (parse_result r = skip_space(); r != parse_result::complete) return r;
    const char* start = p_;
    while (p_ < end_ && !blank(*p_)) ++p_;
    if (p_ == end_ && !at_end_) return parse_result::incomplete;
    text = {start, static_cast<std::size_t>(p_ - start)};
    return parse_result::complete;
  }

  // The longest decimal number here: sign, digits, point, digits, and an exponent only where
  // digits follow its letter.
  template <typename Real>
  parse_result real(Real& value, std::string_view& text) {
    if (parse_result r = skip_space(); r != parse_result::complete) return r;
    const char* start = p_;
    if (*p_ == '+' || *p_ == '-') ++p_;
    const char* mantissa = p_;
    while (p_ < end_ && is_digit(*p_)) ++p_;
    bool digits = p_ != mantissa;
    if (p_ < end_ && *p_ == '.') {
      const char* fraction = ++p_;
      while (p_ < end_ && is_digit(*p_)) ++p_;
      digits = digits || p_ != fraction;
    }
    if (p_ == end_ && !at_end_) return parse_result::incomplete;
    if (!digits) return parse_result::damaged;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      const char* q = p_ + 1;
      if (q < end_ && (*q == '+' || *q == '-')) ++q;
      if (q == end_ && !at_end_) return parse_result::incomplete;
      if (q < end_ && is_digit(*q)) {
        while (q < end_ && is_digit(*q)) ++q;
        if (q == end_ && !at_end_) return parse_result::incomplete;
        p_ = q;
      }
    }
    text = {start, static_cast<std::size_t>(p_ - start)};
    return read_decimal(text, value) ? parse_result::complete : parse_result::damaged;
  }

  parse_result slash() {
    if (p_ == end_) return at_end_ ? parse_result::damaged : parse_result::incomplete;
    if (*p_ != '/') return parse_result::damaged;
    ++p_;
    return parse_result::complete;
  }

  const char* position() const { return p_; }
  long newlines() const { return newlines_; }

 private:
  // Skips white space before a field; the usual one blank costs one test.
  parse_result skip_space() {
    if (p_ + 1 < end_ && *p_ == ' ' && !blank(p_[1])) {
      ++p_;
      return parse_result::complete;
    }
    while (p_ < end_ && blank(*p_)) {
      if (*p_ == '\n') ++newlines_;
      ++p_;
    }
    if (p_ < end_) return parse_result::complete;
    return at_end_ ? parse_result::damaged : parse_result::incomplete;
  }

  const char* p_;
  const char* end_;
  bool at_end_;
  long newlines_ = 0;
};

}  // namespace

parse_result parse_record(const char* begin, const char* end, bool at_end, parsed_record& out,
                          long& newlines) {
  if (const char* newline = parse_plain_line(begin, end, out)) {
    out.text = {begin, static_cast<std::size_t>(newline - begin)};
    newlines = 0;
    return parse_result::complete;
  }
  return parse_record_generally(begin, end, at_end, out, newlines);
}

parse_result parse_record_generally(const char* begin, const char* end, bool at_end,
                                    parsed_record& out, long& newlines) {
  cursor in(begin, end, at_end);
  auto& f = out.fields;
  parse_result r;
  auto ok = [&r](parse_result step) {
    r = step;
    return step == parse_result::complete;
  };
  bool complete = ok(in.integer(out.acc_no, f[field_acc_no])) && ok(in.word(f[field_name])) &&
                  ok(in.integer(out.dob.month, f[field_dob_month])) && ok(in.slash()) &&
                  ok(in.integer(out.dob.day, f[field_dob_day])) && ok(in.slash()) &&
                  ok(in.integer(out.dob.year, f[field_dob_year])) &&
                  ok(in.integer(out.age, f[field_age])) && ok(in.word(f[field_address])) &&
                  ok(in.word(f[field_citizenship_no])) && ok(in.real(out.phone, f[field_phone])) &&
                  ok(in.word(f[field_account_type])) && ok(in.real(out.amount, f[field_amount])) &&
                  ok(in.integer(out.deposit_date.month, f[field_deposit_month])) &&
                  ok(in.slash()) && ok(in.integer(out.deposit_date.day, f[field_deposit_day])) &&
                  ok(in.slash()) && ok(in.integer(out.deposit_date.year, f[field_deposit_year]));
  if (!complete) return r;
  out.text = {begin, static_cast<std::size_t>(in.position() - begin)};
  out.numbers_read = true;
  out.plain = false;
  newlines = in.newlines();
  return parse_result::complete;
}

void read_numbers(parsed_record& record) {
  if (!record.numbers_read) read_plain_numbers(record);
}

bool is_canonical(parsed_record& record) {
  return record.plain && plain_line_is_canonical(record);
}

void store_record(parsed_record& parsed, account_record& record) {
  read_numbers(parsed);
  record.acc_no = parsed.acc_no;
  record.name.assign(parsed.fields[field_name]);
  record.dob = parsed.dob;
  record.age = parsed.age;
  record.address.assign(parsed.fields[field_address]);
  record.citizenship_no.assign(parsed.fields[field_citizenship_no]);
  record.phone = parsed.phone;
  record.account_type.assign(parsed.fields[field_account_type]);
  record.amount = parsed.amount;
  record.deposit_date = parsed.deposit_date;
}

}  // namespace quendavor
