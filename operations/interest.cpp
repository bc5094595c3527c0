/*
 * Computes simple, not compound, interest: 1000 for 2 years at 11 gives 220.
 */
#include "operations/interest.h"

namespace quendavor {
float interest(float years, float principal, int rate) {
  double value = static_cast<double>(rate) * years * principal / 100;
  return static_cast<float>(value);
}
}  // namespace quendavor
