/*
 * Turns a store_error into one line of text, a wrong kind of file taking precedence over the step
 * that failed.
 */
#include "records/store_error.h"

#include <cstring>

namespace quendavor {

std::string describe(const store_error& e) {
  if (e.kind != nullptr) return e.path + " is " + e.kind + ", not a regular file";
  std::string text = std::string("cannot ") + (e.step != nullptr ? e.step : "use") + " " + e.path;
  if (e.error != 0) text += std::string(": ") + std::strerror(e.error);
  return text;
}

}  // namespace quendavor
