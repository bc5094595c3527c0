#include "console/text_format.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "records/number_text.h"

namespace quendavor {

std::string_view format_arg::text(char conversion, int precision, char* room) const {
  switch (conversion) {
    case 'd': {
      int value = kind_ == kind::integer ? integer_ : static_cast<int>(real_);
      return {room, static_cast<std::size_t>(write_integer(room, value) - room)};
    }
    case 'f': {
      double value = kind_ == kind::real ? real_ : integer_;
      char* end = write_fixed(room, value, precision < 0 ? 6 : precision);
      return {room, static_cast<std::size_t>(end - room)};
    }
    case 's':
      return text_;
    default:
      return {};
  }
}

text_pattern::text_pattern(std::string_view pattern) {
  std::size_t literal_start = 0;
  auto add = [&](std::size_t literal_end, piece conversion) {
    conversion.literal = pattern.substr(literal_start, literal_end - literal_start);
    pieces_.push_back(conversion);
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 == pattern.size()) continue;
    std::size_t j = i + 1;
    if (pattern[j] == '%') {  // "%%": the first '%' ends the literal, the second starts one
      add(i, {});
      literal_start = j;
      i = j;
      continue;
    }
    piece conversion;
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') {
      conversion.width = conversion.width * 10 + static_cast<std::size_t>(pattern[j++] - '0');
    }
    if (j < pattern.size() && pattern[j] == '.') {
      conversion.precision = 0;
      while (++j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') {
        conversion.precision = conversion.precision * 10 + (pattern[j] - '0');
      }
    }
    if (j < pattern.size() && pattern[j] == 'l') ++j;
    if (j == pattern.size()) break;
    conversion.conversion = pattern[j];
    add(i, conversion);
    literal_start = j + 1;
    i = j;
  }
  add(pattern.size(), {});
}

void text_pattern::append_to(std::string& out, std::initializer_list<format_arg> args) const {
  // Each value is written first, so the room the whole needs is known; then the whole is put
  // together in place at the end of out.
  constexpr std::size_t most_values = 16;
  static char rooms[most_values][fixed_room];  // one program, one thread: no need for more
  std::string_view values[most_values];
  std::size_t room = 0;
  std::size_t count = 0;
  const format_arg* next = args.begin();
  for (const piece& p : pieces_) {
    room += p.literal.size();
    if (p.conversion == 0 || next == args.end() || count == most_values) continue;
    values[count] = (next++)->text(p.conversion, p.precision, rooms[count]);
    room += std::max(values[count].size(), p.width);
    ++count;
  }
  std::size_t start = out.size();
  out.resize(start + room);
  char* at = out.data() + start;
  std::size_t used = 0;
  for (const piece& p : pieces_) {
    std::memcpy(at, p.literal.data(), p.literal.size());
    at += p.literal.size();
    if (p.conversion == 0 || used == count) continue;
    std::string_view value = values[used++];
    for (std::size_t pad = value.size(); pad < p.width; ++pad) *at++ = ' ';
    std::memcpy(at, value.data(), value.size());
    at += value.size();
  }
  out.resize(static_cast<std::size_t>(at - out.data()));
}

std::string format(std::string_view pattern, std::initializer_list<format_arg> args) {
  std::string out;
  text_pattern(pattern).append_to(out, args);
  return out;
}

char* write_padded_integer(char* out, int value, std::size_t width) {
  char digits[integer_room];
  auto size = static_cast<std::size_t>(write_integer(digits, value) - digits);
  return write_padded_text(out, {digits, size}, width);
}

char* write_padded_text(char* out, std::string_view text, std::size_t width) {
  for (std::size_t size = text.size(); size < width; ++size) *out++ = ' ';
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char* write_whole_number(char* out, double value) {
  double size = std::fabs(value);
  if (!(size < 1e15)) return write_fixed(out, value, 0);  // large, infinite or not a number
  // Below 2^52, adding 2^52 leaves no bits for a fraction: the sum is rounded to a whole
  // number, half to even, as printf rounds; taking 2^52 away again is exact.
  constexpr double shift = 4503599627370496.0;  // 2^52
  auto whole = static_cast<std::uint64_t>((size + shift) - shift);
  if (std::signbit(value)) *out++ = '-';  // "-0" too, as printf writes it
  return write_unsigned(out, whole);
}

}  // namespace quendavor
