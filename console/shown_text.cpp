#include "console/shown_text.h"

#include <cctype>

namespace quendavor {
namespace {

constexpr char replacement = '?';

bool is_ascii_control(unsigned char byte) {
  return byte < 0x20 || byte == 0x7f;
}

bool is_continuation(unsigned char byte) {
  return (byte & 0xc0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at the start of text, or 0 when its first
// byte starts none (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t sequence_length(std::string_view text) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range the second byte must fall in
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // no overlong form
    if (lead == 0xed) high = 0x9f;  // no surrogate
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;   // no overlong form
    if (lead == 0xf4) high = 0x8f;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!is_continuation(at(i))) return 0;
  }
  return length;
}

// Whether text starts with a C1 control in UTF-8: U+0080 to U+009F, the bytes C2 80 to C2 9F.
bool starts_with_c1_control(std::string_view text) {
  return text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xc2 &&
         static_cast<unsigned char>(text[1]) >= 0x80 && static_cast<unsigned char>(text[1]) <= 0x9f;
}

// Whether every byte of text is printable ASCII, the common case, which is shown as it is.
bool all_printable_ascii(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f) return false;
  }
  return true;
}

void append_utf8_shown(std::string_view text, std::string& out) {
  while (!text.empty()) {
    std::size_t length = sequence_length(text);
    if (length == 0 || is_ascii_control(static_cast<unsigned char>(text[0])) ||
        starts_with_c1_control(text)) {
      out.push_back(replacement);
      text.remove_prefix(length == 0 ? 1 : length);
      continue;
    }
    out.append(text.substr(0, length));
    text.remove_prefix(length);
  }
}

void append_bytes_shown(std::string_view text, std::string& out) {
  for (char c : text) out.push_back(std::isprint(static_cast<unsigned char>(c)) ? c : replacement);
}

}  // namespace

std::string_view shown_text(std::string_view stored, text_display display, std::string& room) {
  if (!display.terminal || all_printable_ascii(stored)) return stored;
  room.clear();
  if (display.utf8) {
    append_utf8_shown(stored, room);
  } else {
    append_bytes_shown(stored, room);
  }
  return room;
}

std::string shown_text(std::string_view stored, text_display display) {
  std::string room;
  return std::string(shown_text(stored, display, room));
}

std::size_t first_control_character(std::string_view text, bool utf8) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_ascii_control(static_cast<unsigned char>(text[i]))) return i;
    if (utf8 && starts_with_c1_control(text.substr(i))) return i;
  }
  return std::string_view::npos;
}

}  // namespace quendavor
