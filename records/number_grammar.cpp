#include "records/number_grammar.h"

#include <cstdlib>
#include <string>

namespace quendavor {
namespace {

// glibc converts the text after the sign and then applies the sign, so "-nan" is a NaN with
// its sign bit set; so does this.
template <typename Real, typename Convert>
bool convert_unsigned(std::string_view text, Real& value, Convert convert) {
  bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  char short_copy[128];
  std::string long_copy;
  const char* c_text;
  if (text.size() < sizeof short_copy) {
    text.copy(short_copy, text.size());
    short_copy[text.size()] = '\0';
    c_text = short_copy;
  } else {
    long_copy.assign(text);
    c_text = long_copy.c_str();
  }
  char* stop = nullptr;
  Real read = convert(c_text, &stop);
  if (stop == c_text) return false;
  value = negative ? -read : read;
  return true;
}

}  // namespace

bool convert_real(std::string_view text, double& value) {
  return convert_unsigned(text, value,
                          [](const char* t, char** stop) { return std::strtod(t, stop); });
}

bool convert_real(std::string_view text, float& value) {
  return convert_unsigned(text, value,
                          [](const char* t, char** stop) { return std::strtof(t, stop); });
}

}  // namespace quendavor
