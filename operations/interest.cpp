#include "operations/interest.h"

namespace quendavor {
float interest(float years, float principal, int rate) {
  double value = static_cast<double>(rate) * years * principal / 100;
  return static_cast<float>(value);
}

bool is_fixed_account(std::string_view account_type) {
  return same_ignoring_case(account_type, "fixed1") || same_ignoring_case(account_type, "fixed2") ||
         same_ignoring_case(account_type, "fixed3");
}

}  // namespace quendavor
