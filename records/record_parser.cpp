#include "records/record_parser.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "console/token_reader.h"

namespace quendavor {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

class cursor {
 public:
  cursor(const char* begin, const char* end, bool at_end) : p_(begin), end_(end), at_end_(at_end) {}

  parse_result integer(int& value, std::string_view& text) {
    if (parse_result r = skip_space(); r != parse_result::complete) return r;
    const char* start = p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    const char* digits = p_;
    while (p_ < end_ && is_digit(*p_)) ++p_;
    if (p_ == end_ && !at_end_) return parse_result::incomplete;
    if (p_ == digits) return parse_result::damaged;
    const char* from = *start == '+' ? start + 1 : start;
    auto [stop, error] = std::from_chars(from, p_, value);
    if (error != std::errc() || stop != p_) return parse_result::damaged;
    text = {start, static_cast<std::size_t>(p_ - start)};
    return parse_result::complete;
  }

  parse_result word(std::string_view& text) {
    if (parse_result r = skip_space(); r != parse_result::complete) return r;
    const char* start = p_;
    while (p_ < end_ && !is_space(static_cast<unsigned char>(*p_))) ++p_;
    if (p_ == end_ && !at_end_) return parse_result::incomplete;
    if (p_ == start) return parse_result::damaged;
    text = {start, static_cast<std::size_t>(p_ - start)};
    return parse_result::complete;
  }

  template <typename Real>
  parse_result real(Real& value, std::string_view& text) {
    if (parse_result r = skip_space(); r != parse_result::complete) return r;
    const char* start = p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    int digits = 0;
    while (p_ < end_ && is_digit(*p_)) ++p_, ++digits;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      while (p_ < end_ && is_digit(*p_)) ++p_, ++digits;
    }
    if (p_ == end_ && !at_end_) return parse_result::incomplete;
    if (digits == 0) return parse_result::damaged;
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
    const char* from = *start == '+' ? start + 1 : start;
    auto [stop, error] = std::from_chars(from, p_, value);
    if (error == std::errc::result_out_of_range) {
      // Too small to represent is read as formatted input reads it; too large is damage.
      std::string copy(from, p_);
      value = sizeof(Real) == sizeof(float) ? std::strtof(copy.c_str(), nullptr)
                                            : std::strtod(copy.c_str(), nullptr);
    } else if (error != std::errc() || stop != p_) {
      return parse_result::damaged;
    }
    if (!std::isfinite(value)) return parse_result::damaged;
    text = {start, static_cast<std::size_t>(p_ - start)};
    return parse_result::complete;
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
  parse_result skip_space() {
    while (p_ < end_ && is_space(static_cast<unsigned char>(*p_))) {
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
  newlines = in.newlines();
  return parse_result::complete;
}

void store_record(const parsed_record& parsed, account_record& record) {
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
