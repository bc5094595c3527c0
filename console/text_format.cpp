#include "console/text_format.h"

#include <algorithm>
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

namespace {

// Copies text to out and returns its end; short texts, the usual here, without a call.
char* put(char* out, std::string_view text) {
  if (text.size() > 16) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
  }
  for (char c : text) *out++ = c;
  return out;
}

}  // namespace

void text_pattern::append_to(std::string& out, std::initializer_list<format_arg> args) const {
  // Each value is written first, so the room the whole needs is known; then it is put
  // together in one go, on the stack when it is short, as a list line is.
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
  auto write = [&](char* at) {
    std::size_t used = 0;
    for (const piece& p : pieces_) {
      at = put(at, p.literal);
      if (p.conversion == 0 || used == count) continue;
      std::string_view value = values[used++];
      if (value.size() < p.width) {
        std::memset(at, ' ', p.width - value.size());
        at += p.width - value.size();
      }
      at = put(at, value);
    }
    return at;
  };
  char line[512];
  if (room <= sizeof line) {
    out.append(line, write(line));
  } else {
    std::size_t start = out.size();
    out.resize(start + room);
    out.resize(static_cast<std::size_t>(write(out.data() + start) - out.data()));
  }
}

std::string format(std::string_view pattern, std::initializer_list<format_arg> args) {
  std::string out;
  text_pattern(pattern).append_to(out, args);
  return out;
}

}  // namespace quendavor
