#include "records/plain_line.h"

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

using u128 = unsigned __int128;

constexpr std::size_t reach = 128;  // the fast path takes lines of fewer bytes than this
constexpr std::size_t longest_field = 63;

// Where the bytes of each kind stand in the first 128 bytes of a line, one bit a byte.
struct line_masks {
  u128 space = 0;    // ' '
  u128 control = 0;  // '\t' to '\r', the newline among them
  u128 digit = 0;    // '0' to '9'
  u128 punct = 0;    // '/', '.' or '-'
};

std::uint64_t low_bits(std::size_t count) {
  return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}
// count (at most 64) bits of mask from bit from on.
std::uint64_t bits(u128 mask, std::size_t from, std::size_t count) {
  return static_cast<std::uint64_t>(mask >> from) & low_bits(count);
}
unsigned lowest_bit(u128 mask) {
  auto low = static_cast<std::uint64_t>(mask);
  return low != 0
             ? static_cast<unsigned>(__builtin_ctzll(low))
             : 64 + static_cast<unsigned>(__builtin_ctzll(static_cast<std::uint64_t>(mask >> 64)));
}
int bit_count(u128 mask) {
  return __builtin_popcountll(static_cast<std::uint64_t>(mask)) +
         __builtin_popcountll(static_cast<std::uint64_t>(mask >> 64));
}

// Classifies the 128 bytes at p, sixteen at a time, up to the sixteen that hold the first
// control byte (the newline, if the line has the usual form).
void classify(const char* p, line_masks& m) {
  for (unsigned chunk = 0; chunk < reach / 16; ++chunk) {
    std::uint32_t space = 0, control = 0, digit = 0, punct = 0;
#if defined(__SSE2__)
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * chunk));
    auto where = [](__m128i yes) { return static_cast<std::uint32_t>(_mm_movemask_epi8(yes)); };
    auto at_most = [](__m128i v, char most) {  // unsigned v <= most, byte by byte
      __m128i limit = _mm_set1_epi8(most);
      return _mm_cmpeq_epi8(_mm_max_epu8(v, limit), limit);
    };
    space = where(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')));
    control = where(at_most(_mm_sub_epi8(x, _mm_set1_epi8('\t')), 4));
    digit = where(at_most(_mm_sub_epi8(x, _mm_set1_epi8('0')), 9));
    punct = where(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('/')), _mm_cmpeq_epi8(x, _mm_set1_epi8('.'))),
        _mm_cmpeq_epi8(x, _mm_set1_epi8('-'))));
#else
    for (unsigned j = 0; j < 16; ++j) {
      char c = p[16 * chunk + j];
      space |= (c == ' ') << j;
      control |= (c >= '\t' && c <= '\r') << j;
      digit |= is_digit(c) << j;
      punct |= (c == '/' || c == '.' || c == '-') << j;
    }
#endif
    unsigned shift = 16 * chunk;
    m.space |= static_cast<u128>(space) << shift;
    m.control |= static_cast<u128>(control) << shift;
    m.digit |= static_cast<u128>(digit) << shift;
    m.punct |= static_cast<u128>(punct) << shift;
    if (control != 0) return;
  }
}

// The checks of one line's fields, on its masks.
class field_checks {
 public:
  field_checks(const char* p, const line_masks& m) : p_(p), m_(m) {}

  // An int: an optional '-' and 1 to 10 digits, within the range of int.
  bool integer(std::size_t from, std::size_t to) const {
    bool negative = p_[from] == '-';
    std::size_t first = from + negative;
    std::size_t count = to - first;
    if (to <= first || count > 10 || bits(m_.digit, first, count) != low_bits(count)) return false;
    return count < 10 || std::memcmp(p_ + first, negative ? "2147483648" : "2147483647", 10) <= 0;
  }

  // month/day/year: three ints and two slashes.
  bool date(std::size_t from, std::size_t to) const {
    std::size_t slashes[2];
    int taken = 0;
    for (std::uint64_t found = bits(m_.punct, from, to - from); found != 0; found &= found - 1) {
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
    std::uint64_t points = bits(m_.punct, first, count);
    if (points == 0 || (points & (points - 1)) != 0) return false;  // one mark, the point
    auto point = static_cast<std::size_t>(__builtin_ctzll(points));
    if (p_[first + point] != '.' || point == 0 || point + 1 == count ||
        ((bits(m_.digit, first, count) | points) & body) != body) {
      return false;
    }
    if (sizeof(Real) == sizeof(float) && point >= 39) {
      float value;
      return convert_real({p_ + from, to - from}, value) && std::isfinite(value);
    }
    return true;
  }

  bool field(field_kind kind, std::size_t from, std::size_t to) const {
    if (to - from > longest_field) return kind == field_kind::word;
    switch (kind) {
      case field_kind::integer:
        return integer(from, to);
      case field_kind::word:
        return true;  // any bytes but white space, and the blanks were found already
      case field_kind::date:
        return date(from, to);
      case field_kind::real:
        return real<double>(from, to);
      case field_kind::single_real:
        return real<float>(from, to);
    }
    return false;
  }

 private:
  const char* p_;
  const line_masks& m_;
};

int plain_integer_value(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  bool negative = *p == '-';
  if (negative) ++p;
  std::int64_t magnitude = 0;
  for (; p < end; ++p) magnitude = magnitude * 10 + (*p - '0');
  return static_cast<int>(negative ? -magnitude : magnitude);
}

record_date plain_date_value(std::string_view text) {
  std::size_t first = text.find('/');
  std::size_t second = text.find('/', first + 1);
  return {plain_integer_value(text.substr(0, first)),
          plain_integer_value(text.substr(first + 1, second - first - 1)),
          plain_integer_value(text.substr(second + 1))};
}

// Whether an int of the usual form is written back as it stands: no leading zero, no "-0".
bool plain_integer_canonical(std::string_view text) {
  std::size_t first = text[0] == '-' ? 1 : 0;
  return text[first] != '0' || (first == 0 && text.size() == 1);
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

template <typename Real>
void plain_real_value(std::string_view text, Real& value) {
  plain_digits digits = digits_of(text);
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

// Whether a real of the usual form is what "%f" writes for it, read as Real.
template <typename Real>
bool plain_real_canonical(std::string_view text) {
  plain_digits d = digits_of(text);
  if (d.value.exponent != -6 || d.leading_zero) return false;
  // A whole number of up to 15 digits is exact in either precision's double, and so written
  // back as it stands, unless single precision has to round it.
  if (d.value.significand % 1000000 == 0 && d.whole_digits <= (sizeof(Real) == 4 ? 7 : 15)) {
    return true;
  }
  Real value;
  plain_real_value(text, value);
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
  classify(p, m);
  if (m.control == 0) return nullptr;
  std::size_t length = lowest_bit(m.control);
  if (length >= available || p[length] != '\n') return nullptr;
  // Nine single blanks, none first or last or doubled, and no other white space.
  u128 blanks = m.space & ((static_cast<u128>(1) << length) - 1);
  if (bit_count(blanks) != field_count - 1 || (blanks & (blanks >> 1)) != 0 || (blanks & 1) != 0 ||
      ((blanks >> (length - 1)) & 1) != 0) {
    return nullptr;
  }
  std::size_t at[field_count + 1];  // where each field starts, and one past the newline
  at[0] = 0;
  for (std::size_t i = 1; i < field_count; ++i) {
    at[i] = lowest_bit(blanks) + 1;
    blanks &= blanks - 1;
  }
  at[field_count] = length + 1;
  field_checks check(p, m);
  bool good = [&]<std::size_t... i>(std::index_sequence<i...>) {
    return (check.field(record_fields[i].kind, at[i], at[i + 1] - 1) && ...);
  }
  (std::make_index_sequence<field_count>());
  if (!good) return nullptr;
  for (std::size_t i = 0; i < field_count; ++i) {
    out.fields[i] = {begin + at[i], at[i + 1] - 1 - at[i]};
  }
  out.values.acc_no = plain_integer_value(out.fields[field_acc_no]);
  out.numbers_read = false;
  out.plain = true;
  return begin + length;
}

void read_plain_numbers(parsed_record& record) {
  account_record& values = record.values;
  for (std::size_t i = 0; i < field_count; ++i) {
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
  record.numbers_read = true;
}

bool plain_line_is_canonical(parsed_record& record) {
  for (std::size_t i = 0; i < field_count; ++i) {
    std::string_view text = record.fields[i];
    switch (record_fields[i].kind) {
      case field_kind::integer:
        if (!plain_integer_canonical(text)) return false;
        break;
      case field_kind::word:
        break;
      case field_kind::date: {
        std::size_t first = text.find('/');
        std::size_t second = text.find('/', first + 1);
        if (!plain_integer_canonical(text.substr(0, first)) ||
            !plain_integer_canonical(text.substr(first + 1, second - first - 1)) ||
            !plain_integer_canonical(text.substr(second + 1))) {
          return false;
        }
        break;
      }
      case field_kind::real:
        if (!plain_real_canonical<double>(text)) return false;
        break;
      case field_kind::single_real:
        if (!plain_real_canonical<float>(text)) return false;
        break;
    }
  }
  return true;
}

}  // namespace quendavor
