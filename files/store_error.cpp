/*
 * Builds the store's errors and puts them into words. Each maker sets step, which is what makes an
 * error test true, and leaves the fields of other causes at their defaults; the texts tell the
 * causes apart by which field is set.
 */
#include "files/store_error.h"

#include <cstring>

namespace quendavor {

store_error failed_step(const char* step, std::string path, int error) {
  store_error e;
  e.step = step;
  e.path = std::move(path);
  e.error = error;
  return e;
}

store_error wrong_kind(std::string path, const char* kind) {
  store_error e;
  e.step = "open";
  e.path = std::move(path);
  e.kind = kind;
  return e;
}

store_error failed_check(const char* step, std::string path, std::string why) {
  store_error e;
  e.step = step;
  e.path = std::move(path);
  e.why = std::move(why);
  return e;
}

std::string describe(const store_error& e) {
  // These two reasons read as they stand, without "cannot" and a step before them.
  if (e.kind != nullptr || !e.why.empty()) return reason_of(e);
  std::string text = std::string("cannot ") + (e.step != nullptr ? e.step : "use") + " " + e.path;
  if (e.error != 0) text += std::string(": ") + std::strerror(e.error);
  return text;
}

std::string reason_of(const store_error& e) {
  if (e.kind != nullptr) return e.path + " is " + e.kind + ", not a regular file";
  if (!e.why.empty()) return e.why;
  // With no errno, failed_step("read", "record.dat", 0) gives "cannot read record.dat".
  return e.error != 0 ? std::strerror(e.error) : "cannot " + std::string(e.step) + " " + e.path;
}

}  // namespace quendavor
