#include "records/plain_line.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "records/number_text.h"

namespace quendavor {
namespace {

bool is_digit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

constexpr std::size_t mask_bytes = 128;  // the fast path looks at this much of a line
constexpr std::size_t mask_words = mask_bytes / 16;

std::uint64_t low_bits(std::size_t count) {
  return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// Where the bytes of each kind stand in the first 128 bytes of a line: one bit a byte, sixteen
// bits a word, and four words more, so that any 64 bits from a byte of the line on can be read.
struct line_masks {
  std::uint16_t blank[mask_words + 4];  // white space: ' ', '\t', '\n', '\v', '\f', '\r'
  std::uint16_t space[mask_words + 4];  // ' '
  std::uint16_t digit[mask_words + 4];  // '0' to '9'
  std::uint16_t punct[mask_words + 4];  // '/', '.' or '-'
  std::size_t words = 0;                // words filled for this line; later ones are stale
};

// The bits of kind from byte at on; at least the first 48 are good.
std::uint64_t window(const std::uint16_t (&kind)[mask_words + 4], std::size_t at) {
  std::uint64_t bits;
  std::memcpy(&bits, &kind[at / 16], sizeof bits);
  return bits >> (at % 16);
}

// Fills the masks of the line at begin, sixteen bytes at a time, up to the word that holds the
// first white space other than ' ' (the newline, if the line has the usual form).
void masks_of(const char* begin, const char* end, line_masks& m) {
  std::size_t words = 0;
#if defined(__SSE2__)
  if (end - begin >= static_cast<std::ptrdiff_t>(mask_bytes)) {
    const __m128i blank_space = _mm_set1_epi8(' ');
    const __m128i four = _mm_set1_epi8(4);
    const __m128i nine = _mm_set1_epi8(9);
    for (; words < mask_words; ++words) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + 16 * words));
      auto where = [](__m128i yes) { return static_cast<std::uint16_t>(_mm_movemask_epi8(yes)); };
      __m128i from_zero = _mm_sub_epi8(x, _mm_set1_epi8('0'));
      __m128i from_tab = _mm_sub_epi8(x, _mm_set1_epi8('\t'));  // '\t' to '\r': 0 to 4
      std::uint16_t space = where(_mm_cmpeq_epi8(x, blank_space));
      auto blank = static_cast<std::uint16_t>(
          space | where(_mm_cmpeq_epi8(_mm_max_epu8(from_tab, four), four)));
      m.blank[words] = blank;
      m.space[words] = space;
      m.digit[words] = where(_mm_cmpeq_epi8(_mm_max_epu8(from_zero, nine), nine));
      m.punct[words] = where(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('/')),
                                                       _mm_cmpeq_epi8(x, _mm_set1_epi8('.'))),
                                          _mm_cmpeq_epi8(x, _mm_set1_epi8('-'))));
      if (blank != space) {
        ++words;
        break;
      }
    }
  } else
#endif
  {
    std::size_t n = std::min(static_cast<std::size_t>(end - begin), mask_bytes);
    for (; words * 16 < n; ++words) {
      std::uint16_t blank = 0, space = 0, digit = 0, punct = 0;
      for (std::size_t j = 0; j < 16 && 16 * words + j < n; ++j) {
        char c = begin[16 * words + j];
        auto bit = static_cast<std::uint16_t>(1u << j);
        if (c == ' ' || (c >= '\t' && c <= '\r')) blank |= bit;
        if (c == ' ') space |= bit;
        if (is_digit(c)) digit |= bit;
        if (c == '/' || c == '.' || c == '-') punct |= bit;
      }
      m.blank[words] = blank;
      m.space[words] = space;
      m.digit[words] = digit;
      m.punct[words] = punct;
      if (blank != space) {
        ++words;
        break;
      }
    }
  }
  m.words = words;
}

// The checks of one line's fields, on its masks. Fields are at most 48 bytes long here.
class plain_fields {
 public:
  plain_fields(const char* begin, const line_masks& m) : begin_(begin), m_(m) {}

  // An int: an optional '-' and 1 to 10 digits, within the range of int.
  bool integer(std::size_t from, std::size_t to) const {
    if (to <= from) return false;
    bool negative = begin_[from] == '-';
    std::size_t first = from + (negative ? 1 : 0);
    std::size_t count = to - first;
    if (to <= first || count > 10) return false;
    if ((window(m_.digit, first) & low_bits(count)) != low_bits(count)) return false;
    return count < 10 ||
           std::memcmp(begin_ + first, negative ? "2147483648" : "2147483647", 10) <= 0;
  }

  // month/day/year: three ints and two slashes; slashes gets where they stand.
  bool date(std::size_t from, std::size_t to, std::size_t (&slashes)[2]) const {
    if (to <= from || to - from > 32) return false;
    std::uint64_t found = window(m_.punct, from) & low_bits(to - from);
    int taken = 0;
    for (; found != 0; found &= found - 1) {
      std::size_t at = from + static_cast<std::size_t>(__builtin_ctzll(found));
      if (begin_[at] != '/') continue;  // a minus sign, left to integer
      if (taken == 2) return false;
      slashes[taken++] = at;
    }
    return taken == 2 && integer(from, slashes[0]) && integer(slashes[0] + 1, slashes[1]) &&
           integer(slashes[1] + 1, to);
  }

  // A real: an optional '-', digits, '.', digits, at most 47 characters, at most most_whole
  // digits before the point.
  bool real(std::size_t from, std::size_t to, std::size_t most_whole) const {
    if (to <= from) return false;
    std::size_t first = from + (begin_[from] == '-' ? 1 : 0);
    if (to <= first || to - from > 47) return false;
    std::uint64_t body = low_bits(to - first);
    std::uint64_t points = window(m_.punct, first) & body;
    if (points == 0 || (points & (points - 1)) != 0) return false;  // one mark, the point
    auto point = static_cast<std::size_t>(__builtin_ctzll(points));
    return begin_[first + point] == '.' && point > 0 && point <= most_whole &&
           point + 1 < to - first && ((window(m_.digit, first) | points) & body) == body;
  }

 private:
  const char* begin_;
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
  d.fits = d.whole_digits - d.value.exponent <= 19;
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
  if (!digits.fits) {
    read_decimal(text, value);
    return;
  }
  decimal d = fitted(digits.value);
  bool exact;
  if constexpr (sizeof(Real) == sizeof(float)) {
    exact = exact_float(d, value);
  } else {
    exact = exact_double(d, value);
  }
  if (!exact) read_decimal(text, value);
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
  // Words past the line keep what earlier lines left there (zeros at first); every check masks
  // off the bits past its own field, so they are read but never used.
  thread_local line_masks m{};
  masks_of(begin, end, m);
  // The newline, and the nine blanks before it: single blanks, no other white space, none
  // first, last or doubled.
  std::size_t at[11];  // where each field starts, and one past the newline
  at[0] = 0;
  int blanks = 0;
  std::size_t length = 0;
  for (std::size_t word = 0; word < m.words; ++word) {
    std::uint32_t below = 0xffff;
    std::uint32_t other = static_cast<std::uint32_t>(m.blank[word] & ~m.space[word]);
    if (other != 0) {  // the line ends here, if it has the usual form
      length = 16 * word + static_cast<std::size_t>(__builtin_ctz(other));
      if (begin[length] != '\n') return nullptr;
      below = (1u << __builtin_ctz(other)) - 1;
    }
    for (std::uint32_t found = m.space[word] & below; found != 0; found &= found - 1) {
      std::size_t blank = 16 * word + static_cast<std::size_t>(__builtin_ctz(found));
      if (blanks == 9 || blank == at[blanks]) return nullptr;  // one too many, or doubled
      at[++blanks] = blank + 1;
    }
    if (other != 0) break;
  }
  if (length == 0 || blanks != 9 || at[9] == length + 1 || at[1] == 1) return nullptr;
  at[10] = length + 1;
  plain_fields check(begin, m);
  std::size_t dob[2];
  std::size_t deposit[2];
  if (!check.integer(at[0], at[1] - 1) || !check.date(at[2], at[3] - 1, dob) ||
      !check.integer(at[3], at[4] - 1) || !check.real(at[6], at[7] - 1, 45) ||
      !check.real(at[8], at[9] - 1, 39) || !check.date(at[9], at[10] - 1, deposit)) {
    return nullptr;
  }
  auto text = [begin](std::size_t from, std::size_t to) {
    return std::string_view(begin + from, to - from);
  };
  auto& f = out.fields;
  f[field_acc_no] = text(at[0], at[1] - 1);
  f[field_name] = text(at[1], at[2] - 1);
  f[field_dob_month] = text(at[2], dob[0]);
  f[field_dob_day] = text(dob[0] + 1, dob[1]);
  f[field_dob_year] = text(dob[1] + 1, at[3] - 1);
  f[field_age] = text(at[3], at[4] - 1);
  f[field_address] = text(at[4], at[5] - 1);
  f[field_citizenship_no] = text(at[5], at[6] - 1);
  f[field_phone] = text(at[6], at[7] - 1);
  f[field_account_type] = text(at[7], at[8] - 1);
  f[field_amount] = text(at[8], at[9] - 1);
  f[field_deposit_month] = text(at[9], deposit[0]);
  f[field_deposit_day] = text(deposit[0] + 1, deposit[1]);
  f[field_deposit_year] = text(deposit[1] + 1, length);
  // Such reals convert to finite values, and are only checked here, but for a balance of 39
  // whole digits: a float holds up to about 3.4e38.
  float balance;
  if (f[field_amount].size() >= 46 && !read_decimal(f[field_amount], balance)) return nullptr;
  out.acc_no = plain_integer_value(f[field_acc_no]);
  out.numbers_read = false;
  out.plain = true;
  return begin + length;
}

void read_plain_numbers(parsed_record& record) {
  const auto& f = record.fields;
  record.dob = {plain_integer_value(f[field_dob_month]), plain_integer_value(f[field_dob_day]),
                plain_integer_value(f[field_dob_year])};
  record.age = plain_integer_value(f[field_age]);
  record.deposit_date = {plain_integer_value(f[field_deposit_month]),
                         plain_integer_value(f[field_deposit_day]),
                         plain_integer_value(f[field_deposit_year])};
  plain_real_value(f[field_phone], record.phone);
  plain_real_value(f[field_amount], record.amount);
  record.numbers_read = true;
}

bool plain_line_is_canonical(parsed_record& record) {
  const auto& f = record.fields;
  for (int i : {field_acc_no, field_dob_month, field_dob_day, field_dob_year, field_age,
                field_deposit_month, field_deposit_day, field_deposit_year}) {
    if (!plain_integer_canonical(f[i])) return false;
  }
  return plain_real_canonical<double>(f[field_phone]) &&
         plain_real_canonical<float>(f[field_amount]);
}

}  // namespace quendavor
