// Comparing words ignoring letter case, as names and account types are compared: the ASCII
// letters A-Z only, whatever the locale.
#pragma once

#include <string_view>

namespace quendavor {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when a and b are the same word with the ASCII letters compared ignoring case.
constexpr bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace quendavor
