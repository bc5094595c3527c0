#include "records/plain_line.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "records/number_grammar.h"
#include "records/plain_canonical.h"
#include "records/plain_digits.h"

namespace quendavor {
namespace {

static_assert(std::endian::native == std::endian::little, "a window of masks is read as bytes");
static_assert(plain_reach <= 256, "a field's start is kept in a byte");

#define QUENDAVOR_INLINE inline __attribute__((always_inline))

using u64 = std::uint64_t;

constexpr std::size_t longest_field = 56;  // of a number, for the 57 bits a window gives

QUENDAVOR_INLINE u64 low_bits(std::size_t count) {
  return (u64{1} << count) - 1;  // count is below 64 here
}

// The 57 bits of mask from bit at on (the last 7 of the word read may be short).
QUENDAVOR_INLINE u64 window(const u64* mask, std::size_t at) {
  u64 bits;
  std::memcpy(&bits, reinterpret_cast<const unsigned char*>(mask) + at / 8, sizeof bits);
  return bits >> (at % 8);
}

// The 64 bits of mask from bit 64 * word + shift on.
QUENDAVOR_INLINE u64 window64(const u64* mask, std::size_t word, unsigned shift) {
  // The second word shifted in two steps, so a shift of 0 takes none of it.
  return (mask[word] >> shift) | ((mask[word + 1] << 1) << (63 - shift));
}

QUENDAVOR_INLINE std::size_t lowest(u64 bits) {
  return static_cast<std::size_t>(std::countr_zero(bits));
}

QUENDAVOR_INLINE bool one_bit(u64 bits) {
  return bits != 0 && (bits & (bits - 1)) == 0;
}

// The value of the count (1 to 10) digits at p, eight bytes or more being there to read.
QUENDAVOR_INLINE std::int64_t digits_value(const char* p, std::size_t count) {
  std::int64_t high = 0;
  for (; count > 8; --count) high = high * 10 + (*p++ - '0');
  u64 bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  // The digits moved up to the last bytes, zeros before them.
  bytes = (bytes << (8 * (8 - count))) | ((0x3030303030303030 >> (8 * count - 1)) >> 1);
  return high * 100000000 + static_cast<std::int64_t>(eight_digits(bytes));
}

// The checks of one line's fields, on the masks of its bytes; positions are from the line's
// first byte, which is bit at of the masks.
class field_checks {
 public:
  QUENDAVOR_INLINE field_checks(const char* line, std::size_t at, const u64* words,
                                std::size_t stride)
      : p_(line),
        at_(at),
        digit_(words + byte_classes::digit * stride),
        mark_(words + byte_classes::mark * stride) {}

  // An int: an optional '-' and 1 to 10 digits, within the range of int.
  QUENDAVOR_INLINE bool integer(std::size_t from, std::size_t to) const {
    bool negative = p_[from] == '-';
    std::size_t first = from + negative;
    std::size_t count = to - first;
    if (count - 1 >= 10) return false;  // none, or more than 10
    if ((~digits(first) & low_bits(count)) != 0) return false;
    return count < 10 || std::memcmp(p_ + first, negative ? "2147483648" : "2147483647", 10) <= 0;
  }

  // month/day/year: three ints and two slashes.
  QUENDAVOR_INLINE bool date(std::size_t from, std::size_t to) const {
    std::size_t length = to - from;
    if (length > 32) return any_date(from, to);
    u64 body = low_bits(length);
    u64 marks = marks_at(from) & body;
    if (((digits(from) | marks) & body) != body) return false;  // a byte of no number
    // The usual date: digits and two slashes, no sign, each part of 1 to 9 digits.
    u64 second = marks & (marks - 1);
    if (one_bit(second)) {
      std::size_t one = lowest(marks);
      std::size_t two = lowest(second);
      if (p_[from + one] == '/' && p_[from + two] == '/' && one - 1 < 9 && two - one - 2 < 9 &&
          length - two - 2 < 9) {
        return true;
      }
    }
    return any_date(from, to);
  }

  // Any date of the usual line: with signs, or parts of ten digits.
  bool any_date(std::size_t from, std::size_t to) const {
    if (to - from > longest_field) return false;
    std::size_t slashes[2];
    int taken = 0;
    for (u64 found = marks_at(from) & low_bits(to - from); found != 0; found &= found - 1) {
      std::size_t at = from + lowest(found);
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
  QUENDAVOR_INLINE bool real(std::size_t from, std::size_t to) const {
    std::size_t first = from + (p_[from] == '-');
    std::size_t count = to - first;
    if (count - 3 > longest_field - 3) return false;  // fewer than 3, or more than the window
    u64 body = low_bits(count);
    u64 points = marks_at(first) & body;
    if (!one_bit(points)) return false;  // one mark, the point
    std::size_t point = lowest(points);
    if (p_[first + point] != '.' || point == 0 || point + 1 == count ||
        ((digits(first) | points) & body) != body) {
      return false;
    }
    if (sizeof(Real) == sizeof(float) && point >= 39) return finite_float(from, to);
    return true;
  }

  template <field_kind kind>
  QUENDAVOR_INLINE bool field(std::size_t from, std::size_t to) const {
    if constexpr (kind == field_kind::word) {
      return true;  // any bytes but white space, and the blanks were found already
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
  QUENDAVOR_INLINE u64 digits(std::size_t from) const { return window(digit_, at_ + from); }
  QUENDAVOR_INLINE u64 marks_at(std::size_t from) const { return window(mark_, at_ + from); }
  bool finite_float(std::size_t from, std::size_t to) const {
    float value;
    return convert_real({p_ + from, to - from}, value) && std::isfinite(value);
  }

  const char* p_;
  std::size_t at_;
  const u64* digit_;
  const u64* mark_;
};

template <std::size_t... i>
QUENDAVOR_INLINE bool fields_good(const field_checks& check, const std::uint8_t* starts,
                                  std::size_t length, std::index_sequence<i...>) {
  return (check.field<record_fields[i].kind>(starts[i],
                                             i + 1 < field_count ? starts[i + 1] - 1u : length) &&
          ...);
}

// Where the nine blanks of a line of length bytes are (blank: its blanks, a word for each 64
// bytes, and a word of none after), into starts[1..9] as the starts of the fields after
// them; false unless there are nine, single, none first or last.
QUENDAVOR_INLINE bool find_blanks(const u64* blank, std::size_t words, std::size_t length,
                                  std::uint8_t* starts) {
  unsigned count = 0;
  u64 doubled = blank[0] & 1;  // a blank first, or after a blank
  for (std::size_t w = 0; w < words; ++w) {
    count += static_cast<unsigned>(std::popcount(blank[w]));
    doubled |= blank[w] & ((blank[w] >> 1) | (blank[w + 1] << 63));
  }
  if (count != field_count - 1 || doubled != 0) return false;
  std::uint8_t* next = starts + 1;
  for (std::size_t w = 0; w < words; ++w) {
    for (u64 bits = blank[w]; bits != 0; bits &= bits - 1) {
      *next++ = static_cast<std::uint8_t>(64 * w + lowest(bits) + 1);
    }
  }
  return starts[field_count - 1] < length;  // the last field has a byte
}

// The line end and the blanks of a line of more than 128 bytes, a word at a time.
bool long_line_blanks(const u64* control, const u64* blank_mask, std::size_t word, unsigned shift,
                      std::size_t most, std::size_t& length, std::uint8_t* starts) {
  constexpr std::size_t most_words = plain_reach / 64;
  u64 blank[most_words + 1];
  length = 0;
  std::size_t used = 0;  // words of the line
  for (;;) {
    if (length >= most) return false;
    blank[used] = window64(blank_mask, word + used, shift);
    u64 ends = window64(control, word + used, shift);
    ++used;
    if (ends != 0) {
      length += lowest(ends);
      break;
    }
    length += 64;
  }
  blank[used - 1] &= low_bits(length % 64);
  blank[used] = 0;
  return length < most && find_blanks(blank, used, length, starts);
}

// The fast path on one line, compiled once for each instruction set.
QUENDAVOR_INLINE bool check_line(const char* bytes, std::size_t at, std::size_t size,
                                 const u64* words, std::size_t stride, plain_fields& out) {
  const char* p = bytes + at;
  std::size_t most = size - at < plain_reach ? size - at : plain_reach;
  std::size_t word = at / 64;
  unsigned shift = at % 64;
  // The line ends at its first control byte, which must be its newline; a line of up to 128
  // bytes is read in two words of each mask.
  const u64* control = words + byte_classes::control * stride;
  const u64* blank_mask = words + byte_classes::blank * stride;
  std::size_t length;
  bool long_line = false;
  u64 ends = window64(control, word, shift);
  u64 blank[3] = {window64(blank_mask, word, shift), 0, 0};
  if (ends != 0) {
    length = lowest(ends);
    blank[0] &= low_bits(length);
  } else if ((ends = window64(control, word + 1, shift)) != 0) {
    length = 64 + lowest(ends);
    blank[1] = window64(blank_mask, word + 1, shift) & low_bits(length - 64);
  } else {
    if (!long_line_blanks(control, blank_mask, word, shift, most, length, out.start)) return false;
    long_line = true;
  }
  if (length >= most || p[length] != '\n') return false;
  if (!long_line && !find_blanks(blank, 2, length, out.start)) return false;
  out.start[0] = 0;
  field_checks check(p, at, words, stride);
  if (!fields_good(check, out.start, length, std::make_index_sequence<field_count>())) {
    return false;
  }
  out.length = static_cast<std::uint8_t>(length);
  std::size_t negative = p[0] == '-';
  std::int64_t acc_no = digits_value(p + negative, out.start[1] - 1u - negative);
  out.acc_no = static_cast<int>(negative ? -acc_no : acc_no);
  return true;
}

// Every line of bytes[0, size), compiled once for each instruction set.
QUENDAVOR_INLINE std::size_t check_lines(const char* bytes, std::size_t size, byte_classes& classes,
                                         instruction_set set, bool canonical_wanted,
                                         plain_line_entry* out) {
  // The bytes are classified a block at a time, just ahead of the lines checked, so they are
  // still in the nearest cache when their lines are.
  constexpr std::size_t block = 16 * 1024;
  classes.reserve(size);
  const u64* words = classes.words();
  std::size_t stride = classes.stride();
  std::size_t classified = 0;  // a multiple of 64, or size
  plain_line_entry* next = out;
  std::size_t at = 0;
  for (;;) {
    while (at < size && is_space(static_cast<unsigned char>(bytes[at]))) ++at;
    if (at == size) break;
    std::size_t needed = size - at < plain_reach ? size : at + plain_reach;
    if (classified < needed) {
      std::size_t to = classified + block < needed ? needed : classified + block;
      if (to > size) to = size;
      classes.classify(bytes, classified, to, set);
      classified = to;
    }
    if (check_line(bytes, at, size, words, stride, next->fields)) {
      next->at = static_cast<std::uint32_t>(at);
      next->canonical = canonical_wanted && plain_fields_canonical(bytes + at, next->fields);
      at += next->fields.length + 1u;
      ++next;
      continue;
    }
    const void* newline = std::memchr(bytes + at, '\n', size - at);
    if (newline == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const char*>(newline) - bytes) + 1;
  }
  return static_cast<std::size_t>(next - out);
}

bool check_line_sse2(const char* bytes, std::size_t at, std::size_t size, const u64* words,
                     std::size_t stride, plain_fields& out) {
  return check_line(bytes, at, size, words, stride, out);
}

std::size_t check_lines_sse2(const char* bytes, std::size_t size, byte_classes& classes,
                             bool canonical_wanted, plain_line_entry* out) {
  return check_lines(bytes, size, classes, instruction_set::sse2, canonical_wanted, out);
}

#if defined(__x86_64__)
#define QUENDAVOR_WIDE __attribute__((target("avx2,bmi,bmi2,popcnt")))

QUENDAVOR_WIDE bool check_line_avx2(const char* bytes, std::size_t at, std::size_t size,
                                    const u64* words, std::size_t stride, plain_fields& out) {
  return check_line(bytes, at, size, words, stride, out);
}

QUENDAVOR_WIDE std::size_t check_lines_avx2(const char* bytes, std::size_t size,
                                            byte_classes& classes, bool canonical_wanted,
                                            plain_line_entry* out) {
  return check_lines(bytes, size, classes, instruction_set::avx2, canonical_wanted, out);
}
#endif

bool check_line_with(instruction_set set, const char* bytes, std::size_t at, std::size_t size,
                     const u64* words, std::size_t stride, plain_fields& out) {
#if defined(__x86_64__)
  if (set == instruction_set::avx2) return check_line_avx2(bytes, at, size, words, stride, out);
#endif
  (void)set;
  return check_line_sse2(bytes, at, size, words, stride, out);
}

}  // namespace

bool check_plain_line(const char* bytes, std::size_t at, std::size_t size,
                      const byte_classes& classes, instruction_set set, plain_fields& fields) {
  return check_line_with(set, bytes, at, size, classes.words(), classes.stride(), fields);
}

const char* parse_plain_line(const char* begin, const char* end, parsed_record& out) {
  constexpr std::size_t stride = plain_reach / 64 + 2;
  u64 words[byte_classes::kinds * stride] = {};
  auto size = static_cast<std::size_t>(end - begin);
  instruction_set set = instruction_set_in_use();
  classify_bytes(begin, 0, size < plain_reach ? size : plain_reach, set, words, stride);
  plain_fields fields;
  if (!check_line_with(set, begin, 0, size, words, stride, fields)) return nullptr;
  return take_plain_line(begin, fields, out);
}

std::size_t check_plain_lines(const char* bytes, std::size_t size, byte_classes& classes,
                              instruction_set set, bool canonical_wanted, plain_line_entry* out) {
#if defined(__x86_64__)
  if (set == instruction_set::avx2)
    return check_lines_avx2(bytes, size, classes, canonical_wanted, out);
#endif
  (void)set;
  return check_lines_sse2(bytes, size, classes, canonical_wanted, out);
}

}  // namespace quendavor
