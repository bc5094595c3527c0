#include "records/plain_line.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "records/number_grammar.h"
#include "records/number_text.h"

namespace quendavor {
namespace {

constexpr std::size_t reach = 128;  // the fast path takes lines of fewer bytes than this
constexpr std::size_t chunks = reach / 16;
constexpr std::size_t longest_field = 47;  // of a number, for the 48 bits a window gives

// Where the bytes of each kind stand in the first 128 bytes of a line: sixteen bits for each
// sixteen bytes, and four spare, so that 64 bits from any byte on can be read.
struct line_masks {
  std::uint16_t space[chunks + 4];    // ' '
  std::uint16_t control[chunks + 4];  // '\t' to '\r', the newline among them
  std::uint16_t digit[chunks + 4];    // '0' to '9'
  std::uint16_t punct[chunks + 4];    // '/', '.' or '-'
};

std::uint64_t low_bits(std::size_t count) {
  return (std::uint64_t{1} << count) - 1;  // count is below 64 here
}

// The bits of kind from byte at on; the first 48 of them are good.
std::uint64_t window(const std::uint16_t (&kind)[chunks + 4], std::size_t at) {
  std::uint64_t bits;
  std::memcpy(&bits, &kind[at / 16], sizeof bits);
  return bits >> (at % 16);
}

// Classifies the bytes at p sixteen at a time, up to the sixteen that hold the first control
// byte (the newline, if the line has the usual form); returns how many sixteens that is, or 0
// when there is none in reach. The masks of later sixteens are left as they were: every check
// looks only below the newline.
std::size_t classify(const char* p, line_masks& m) {
  for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
#if defined(__SSE2__)
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * chunk));
    auto where = [](__m128i yes) { return static_cast<std::uint16_t>(_mm_movemask_epi8(yes)); };
    auto at_most = [](__m128i v, char most) {  // unsigned v <= most, byte by byte
      __m128i limit = _mm_set1_epi8(most);
      return _mm_cmpeq_epi8(_mm_max_epu8(v, limit), limit);
    };
    m.space[chunk] = where(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')));
    m.control[chunk] = where(at_most(_mm_sub_epi8(x, _mm_set1_epi8('\t')), 4));
    m.digit[chunk] = where(at_most(_mm_sub_epi8(x, _mm_set1_epi8('0')), 9));
    m.punct[chunk] = where(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('/')), _mm_cmpeq_epi8(x, _mm_set1_epi8('.'))),
        _mm_cmpeq_epi8(x, _mm_set1_epi8('-'))));
#else
    std::uint16_t space = 0, control = 0, digit = 0, punct = 0;
    for (unsigned j = 0; j < 16; ++j) {
      char c = p[16 * chunk + j];
      auto bit = static_cast<std::uint16_t>(1u << j);
      if (c == ' ') space |= bit;
      if (c >= '\t' && c <= '\r') control |= bit;
      if (is_digit(c)) digit |= bit;
      if (c == '/' || c == '.' || c == '-') punct |= bit;
    }
    m.space[chunk] = space;
    m.control[chunk] = control;
    m.digit[chunk] = digit;
    m.punct[chunk] = punct;
#endif
    if (m.control[chunk] != 0) return chunk + 1;
  }
  return 0;
}

// The checks of one line's fields, on its masks.
class field_checks {
 public:
  field_checks(const char* p, const line_masks& m) : p_(p), m_(m) {}

  // Whether an int seen has a leading zero, or is "-0": a rewrite would write it otherwise.
  bool leading_zero() const { return leading_zero_; }

  // An int: an optional '-' and 1 to 10 digits, within the range of int.
  bool integer(std::size_t from, std::size_t to) const {
    bool negative = p_[from] == '-';
    std::size_t first = from + negative;
    std::size_t count = to - first;
    if (to <= first || count > 10) return false;
    if ((window(m_.digit, first) & low_bits(count)) != low_bits(count)) return false;
    leading_zero_ = leading_zero_ || (p_[first] == '0' && (count > 1 || negative));
    return count < 10 || std::memcmp(p_ + first, negative ? "2147483648" : "2147483647", 10) <= 0;
  }

  // month/day/year: three ints and two slashes.
  bool date(std::size_t from, std::size_t to) const {
    // The usual date: digits and two slashes, no sign, each part of 1 to 9 digits.
    std::uint64_t body = low_bits(to - from);
    std::uint64_t marks = window(m_.punct, from) & body;
    std::uint64_t second = marks & (marks - 1);
    if (((window(m_.digit, from) | marks) & body) == body && second != 0 &&
        (second & (second - 1)) == 0) {
      auto one = static_cast<std::size_t>(__builtin_ctzll(marks));
      auto two = static_cast<std::size_t>(__builtin_ctzll(second));
      if (p_[from + one] == '/' && p_[from + two] == '/' && one >= 1 && one <= 9 &&
          two - one >= 2 && two - one <= 10 && to - from - two >= 2 && to - from - two <= 10) {
        leading_zero_ = leading_zero_ || (p_[from] == '0' && one > 1) ||
                        (p_[from + one + 1] == '0' && two - one > 2) ||
                        (p_[from + two + 1] == '0' && to - from - two > 2);
        return true;
      }
    }
    return any_date(from, to);
  }

  // Any date of the usual line: with signs, or parts of ten digits.
  bool any_date(std::size_t from, std::size_t to) const {
    std::size_t slashes[2];
    int taken = 0;
    for (std::uint64_t found = window(m_.punct, from) & low_bits(to - from); found != 0;
         found &= found - 1) {
      std::size_t at = from + static_cast<std::size_t>(__builtin_ctzll(found));
      if (p_[at] != '/') continue;  // a minus sign, left to integer
      if (taken == 2) return false;
      slashes[taken++] = at;
    }
    return taken == 2 && integer(from, slashes[0]) && integer(slashes[0] + 1, slashes[1]) &&
           integer(slashes[1] + 1, to);
  }

  // A real: an optional '-', digits, '.', digits. A float's balance of 39 whole digits or
  // more may be past the largest float: then it is no record (damaged), as the general
  // reader says.
  template <typename Real>
  bool real(std::size_t from, std::size_t to) const {
    std::size_t first = from + (p_[from] == '-');
    std::size_t count = to - first;
    if (to <= first || count < 3) return false;
    std::uint64_t body = low_bits(count);
    std::uint64_t points = window(m_.punct, first) & body;
    if (points == 0 || (points & (points - 1)) != 0) return false;  // one mark, the point
    auto point = static_cast<std::size_t>(__builtin_ctzll(points));
    if (p_[first + point] != '.' || point == 0 || point + 1 == count ||
        ((window(m_.digit, first) | points) & body) != body) {
      return false;
    }
    if (sizeof(Real) == sizeof(float) && point >= 39) {
      float value;
      return convert_real({p_ + from, to - from}, value) && std::isfinite(value);
    }
    return true;
  }

  template <field_kind kind>
  bool field(std::size_t from, std::size_t to) const {
    if constexpr (kind == field_kind::word) {
      return true;  // any bytes but white space, and the blanks were found already
    } else if (to - from > longest_field) {
      return false;
    } else if constexpr (kind == field_kind::integer) {
      return integer(from, to);
    } else if constexpr (kind == field_kind::date) {
      return date(from, to);
    } else if constexpr (kind == field_kind::real) {
      return real<double>(from, to);
    } else {
      return real<float>(from, to);
    }
  }

 private:
  const char* p_;
  const line_masks& m_;
  mutable bool leading_zero_ = false;
};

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

// A real of the usual form as its digits and the number of its decimals; leading_zero tells
// whether the whole part has a zero before other digits.
struct plain_digits {
  decimal value;  // all the digits as one number, over 10 to the power of minus the decimals
  std::size_t whole_digits = 0;
  bool leading_zero = false;
  bool fits = true;  // at most 19 digits: value holds them all
};

plain_digits digits_of(std::string_view text) {
  plain_digits d;
  const char* p = text.data();
  const char* end = p + text.size();
  d.value.negative = *p == '-';
  if (d.value.negative) ++p;
  d.leading_zero = *p == '0' && p[1] != '.';
  std::uint64_t digits = 0;
  const char* whole = p;
  for (; *p != '.'; ++p) digits = digits * 10 + static_cast<unsigned>(*p - '0');
  d.whole_digits = static_cast<std::size_t>(p - whole);
  const char* fraction = ++p;
  for (; p < end; ++p) digits = digits * 10 + static_cast<unsigned>(*p - '0');
  d.value.significand = digits;
  d.value.exponent = -static_cast<int>(p - fraction);
  d.fits = d.whole_digits - static_cast<std::size_t>(d.value.exponent) <= 19;
  return d;
}

// The same decimal with trailing zeros dropped while its significand is too large to be exact.
decimal fitted(decimal d) {
  if (d.significand <= (std::uint64_t{1} << 53)) return d;
  if (d.exponent <= -6 && d.significand % 1000000 == 0) {  // a phone number's six zeros at once
    d.significand /= 1000000;
    d.exponent += 6;
  }
  while (d.significand > (std::uint64_t{1} << 53) && d.exponent < 0 && d.significand % 10 == 0) {
    d.significand /= 10;
    ++d.exponent;
  }
  return d;
}

// The value of a real of the usual form, from its digits.
template <typename Real>
void value_of(std::string_view text, const plain_digits& digits, Real& value) {
  bool exact = false;
  if (digits.fits) {
    decimal d = fitted(digits.value);
    if constexpr (sizeof(Real) == sizeof(float)) {
      exact = exact_float(d, value);
    } else {
      exact = exact_double(d, value);
    }
  }
  if (!exact) convert_real(text, value);
}

template <typename Real>
void plain_real_value(std::string_view text, Real& value) {
  // A whole number with six zero decimals, as a phone number is: its whole part alone.
  std::size_t first = text[0] == '-' ? 1 : 0;
  std::size_t whole = text.size() - first - 7;
  if (text.size() >= first + 8 && whole <= 15 && text.substr(text.size() - 7) == ".000000") {
    std::uint64_t digits = 0;
    for (std::size_t i = first; i < first + whole; ++i) {
      digits = digits * 10 + static_cast<unsigned>(text[i] - '0');
    }
    auto read = static_cast<Real>(static_cast<double>(digits));  // exact below 2^53
    value = first == 1 ? -read : read;
    return;
  }
  value_of(text, digits_of(text), value);
}

// Whether a real of the usual form is what "%f" writes for it, read as Real.
template <typename Real>
bool plain_real_canonical(std::string_view text) {
  std::size_t first = text[0] == '-' ? 1 : 0;
  std::size_t whole = text.size() - first - 7;  // digits before the point, if six follow it
  if (text.size() < first + 8 || text[text.size() - 7] != '.' ||
      (text[first] == '0' && whole > 1)) {
    return false;
  }
  // A whole number of up to 15 digits is exact in either precision's double, and so written
  // back as it stands, unless single precision has to round it.
  if (text.substr(text.size() - 6) == "000000" && whole <= (sizeof(Real) == 4 ? 7 : 15)) {
    return true;
  }
  plain_digits d = digits_of(text);
  Real value;
  value_of(text, d, value);
  if constexpr (sizeof(Real) == sizeof(float)) {
    // A float times a million is exact in a double (24 bits and 14), so rounding it gives the
    // six decimals "%f" writes, ties to even as it does.
    if (d.fits && d.value.significand <= (std::uint64_t{1} << 53)) {
      double scaled = std::nearbyint(static_cast<double>(value) * 1e6);
      double wanted = static_cast<double>(d.value.significand);
      return scaled == (d.value.negative ? -wanted : wanted) &&
             std::signbit(value) == d.value.negative;
    }
  }
  if (!d.fits) {
    char written[fixed_room];
    return text == std::string_view(
                       written, static_cast<std::size_t>(write_fixed(written, value, 6) - written));
  }
  return fixed6_digits_are(value, d.value.negative, d.value.significand);
}

}  // namespace

const char* parse_plain_line(const char* begin, const char* end, parsed_record& out) {
  auto available = static_cast<std::size_t>(end - begin);
  const char* p = begin;
  char padded[reach];
  if (available < reach) {  // near the end of the bytes read: look at a copy
    std::memcpy(padded, begin, available);
    std::memset(padded + available, 0, reach - available);
    p = padded;
  }
  line_masks m;
  std::size_t used = classify(p, m);
  if (used == 0) return nullptr;
  std::uint16_t last = m.control[used - 1];
  std::size_t length = 16 * (used - 1) + static_cast<std::size_t>(__builtin_ctz(last));
  if (length >= available || p[length] != '\n') return nullptr;
  // Nine single blanks before the newline, none first, last or doubled: the blanks of the
  // line as two 64-bit words.
  std::uint64_t words[2];
  std::memcpy(words, m.space, sizeof words);
  if (length < 64) {
    words[0] &= low_bits(length);
    words[1] = 0;
  } else {
    words[1] &= low_bits(length - 64);
  }
  if ((words[0] & 1) != 0 || ((words[0] | words[1]) == 0) ||
      ((words[0] & (words[0] >> 1)) | (words[1] & (words[1] >> 1)) |
       (words[0] >> 63 & words[1] & 1)) != 0) {
    return nullptr;
  }
  std::size_t at[field_count + 2];  // where each field starts, one past the newline, and room
  at[0] = 0;
  std::size_t blanks = 0;
  for (std::size_t word = 0; word < 2; ++word) {
    for (std::uint64_t found = words[word]; found != 0 && blanks < field_count;
         found &= found - 1) {
      at[++blanks] = 64 * word + static_cast<std::size_t>(__builtin_ctzll(found)) + 1;
    }
  }
  if (blanks != field_count - 1 || at[field_count - 1] == length + 1) return nullptr;
  at[field_count] = length + 1;
  field_checks check(p, m);
  bool good = [&]<std::size_t... i>(std::index_sequence<i...>) {
    return (check.field<record_fields[i].kind>(at[i], at[i + 1] - 1) && ...);
  }
  (std::make_index_sequence<field_count>());
  if (!good) return nullptr;
  for (std::size_t i = 0; i < field_count; ++i) {
    out.fields[i] = {begin + at[i], at[i + 1] - 1 - at[i]};
  }
  out.values.acc_no = plain_integer_value(out.fields[field_acc_no]);
  out.numbers_read = 1u << field_acc_no;
  out.plain = true;
  out.plain_integers_canonical = !check.leading_zero();
  return begin + length;
}

void read_plain_numbers(parsed_record& record, field_set wanted) {
  account_record& values = record.values;
  field_set unread = wanted & ~record.numbers_read;
  for (std::size_t i = 0; i < field_count; ++i) {
    if ((unread & (1u << i)) == 0) continue;
    const field_description& f = record_fields[i];
    std::string_view text = record.fields[i];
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

bool plain_line_is_canonical(parsed_record& record) {
  if (!record.plain_integers_canonical) return false;
  for (std::size_t i = 0; i < field_count; ++i) {
    std::string_view text = record.fields[i];
    switch (record_fields[i].kind) {
      case field_kind::real:
        if (!plain_real_canonical<double>(text)) return false;
        break;
      case field_kind::single_real:
        if (!plain_real_canonical<float>(text)) return false;
        break;
      default:
        break;  // the ints were seen when the line was taken; words are as they are
    }
  }
  return true;
}

}  // namespace quendavor
