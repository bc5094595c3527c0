// Fills the printf-style patterns of the screens with values, so each screen's text stands in
// the code exactly as it is shown. Knows the conversions the screens use: %d, %s and %f with
// an optional width, an optional precision and the length letter l (%6d, %10s, %.2f, %.0lf).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quendavor {

class format_arg {
 public:
  format_arg(int value) : kind_(kind::integer), integer_(value) {}
  format_arg(double value) : kind_(kind::real), real_(value) {}
  format_arg(std::string_view value) : kind_(kind::text), text_(value) {}
  format_arg(const std::string& value) : kind_(kind::text), text_(value) {}
  format_arg(const char* value) : kind_(kind::text), text_(value) {}

  // The value as conversion (d, s or f) with precision (-1: the default) writes it; numbers
  // are written into room.
  std::string_view text(char conversion, int precision, char* room) const;

 private:
  enum class kind { integer, real, text };
  kind kind_;
  int integer_ = 0;
  double real_ = 0;
  std::string_view text_;
};

// A pattern taken apart once, to be filled many times.
class text_pattern {
 public:
  // pattern must outlive the text_pattern.
  explicit text_pattern(std::string_view pattern);

  // Appends the pattern to out with each conversion replaced by the next of args, as printf
  // would write it.
  void append_to(std::string& out, std::initializer_list<format_arg> args) const;

 private:
  struct piece {
    std::string_view literal;  // written first
    char conversion = 0;       // then this conversion, if any: 'd', 's' or 'f'
    std::size_t width = 0;
    int precision = -1;
  };
  std::vector<piece> pieces_;
};

// pattern filled with args, as printf would write it.
std::string format(std::string_view pattern, std::initializer_list<format_arg> args);

// The conversions written straight where they go, for the lines of a list, which a pattern
// would fill a million times. Each writes at out as printf writes its conversion and returns
// the end.

// "%<width>d": at most max(width, 11) bytes.
char* write_padded_integer(char* out, int value, std::size_t width);
// "%<width>s": right-aligned in width, and whole when longer; at most max(width, text.size()).
char* write_padded_text(char* out, std::string_view text, std::size_t width);
// "%.0f": at most fixed_room bytes (records/number_text.h). A value below 10^15 is rounded
// in plain arithmetic, as printf rounds it (half to even, the exact value); others as
// write_fixed writes them.
char* write_whole_number(char* out, double value);

}  // namespace quendavor
