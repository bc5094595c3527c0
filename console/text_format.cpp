#include "console/text_format.h"

#include "records/record_line.h"

namespace quendavor {

void format_arg::append_to(std::string& out, char conversion, int precision) const {
  switch (conversion) {
    case 'd':
      append_integer(out, kind_ == kind::integer ? integer_ : static_cast<int>(real_));
      return;
    case 'f':
      append_fixed(out, kind_ == kind::real ? real_ : integer_, precision < 0 ? 6 : precision);
      return;
    case 's':
      out.append(text_);
      return;
    default:
      return;
  }
}

void append_format(std::string& out, std::string_view pattern,
                   std::initializer_list<format_arg> args) {
  const format_arg* next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out.push_back(pattern[i]);
      continue;
    }
    std::size_t j = i + 1;
    if (pattern[j] == '%') {
      out.push_back('%');
      i = j;
      continue;
    }
    std::size_t width = 0;
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') {
      width = width * 10 + static_cast<std::size_t>(pattern[j++] - '0');
    }
    int precision = -1;
    if (j < pattern.size() && pattern[j] == '.') {
      precision = 0;
      while (++j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') {
        precision = precision * 10 + (pattern[j] - '0');
      }
    }
    if (j < pattern.size() && pattern[j] == 'l') ++j;
    if (j == pattern.size()) break;
    std::size_t start = out.size();
    if (next != args.end()) (next++)->append_to(out, pattern[j], precision);
    if (std::size_t length = out.size() - start; length < width) {
      out.insert(start, width - length, ' ');
    }
    i = j;
  }
}

std::string format(std::string_view pattern, std::initializer_list<format_arg> args) {
  std::string out;
  append_format(out, pattern, args);
  return out;
}

}  // namespace quendavor
