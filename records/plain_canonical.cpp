#include "records/plain_canonical.h"

#include <cmath>
#include <cstdint>
#include <string_view>

#include "records/number_text.h"
#include "records/plain_digits.h"

namespace quendavor {
namespace {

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
  plain_digits d = plain_digits_of(text);
  Real value;
  plain_value_of(text, d, value);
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

// Whether an int of the usual form is written back as it stands: no leading zero, no "-0".
bool plain_integer_canonical(std::string_view text) {
  std::size_t first = text[0] == '-';
  return text[first] != '0' || (first == 0 && text.size() == 1);
}

bool plain_date_canonical(std::string_view text) {
  std::size_t one = text.find('/');
  std::size_t two = text.find('/', one + 1);
  return plain_integer_canonical(text.substr(0, one)) &&
         plain_integer_canonical(text.substr(one + 1, two - one - 1)) &&
         plain_integer_canonical(text.substr(two + 1));
}

// Whether the line the fast path took is written back as it stands; text(i) is field i's text.
template <typename Text>
bool canonical_with(Text text) {
  for (std::size_t i = 0; i < field_count; ++i) {
    switch (record_fields[i].kind) {
      case field_kind::integer:
        if (!plain_integer_canonical(text(i))) return false;
        break;
      case field_kind::date:
        if (!plain_date_canonical(text(i))) return false;
        break;
      case field_kind::real:
        if (!plain_real_canonical<double>(text(i))) return false;
        break;
      case field_kind::single_real:
        if (!plain_real_canonical<float>(text(i))) return false;
        break;
      case field_kind::word:
        break;  // words are as they are
    }
  }
  return true;
}

}  // namespace

bool plain_fields_canonical(const char* line, const plain_fields& f) {
  return canonical_with([&](std::size_t i) {
    std::size_t end = i + 1 < field_count ? f.start[i + 1] - 1u : f.length;
    return std::string_view(line + f.start[i], end - f.start[i]);
  });
}

bool plain_line_is_canonical(parsed_record& record) {
  return canonical_with([&](std::size_t i) { return record.field(i); });
}

}  // namespace quendavor
