#include "operations/interest.h"

namespace quendavor {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

float interest(float years, float principal, int rate) {
  double value = static_cast<double>(rate) * years * principal / 100;
  return static_cast<float>(value);
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_fixed_account(std::string_view account_type) {
  return same_ignoring_case(account_type, "fixed1") || same_ignoring_case(account_type, "fixed2") ||
         same_ignoring_case(account_type, "fixed3");
}

}  // namespace quendavor
