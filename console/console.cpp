#include "console/console.h"

#include <cerrno>
#include <cmath>
#include <ctime>
#include <iostream>
#include <istream>
#include <ostream>

namespace quendavor {
namespace {

console* current = nullptr;

// Sleeps count * ns_per_count nanoseconds, waking only to go on after a signal.
void sleep_counts(int count, double ns_per_count) {
  double nanoseconds = count * ns_per_count;
  if (!(nanoseconds > 0)) return;
  double seconds = std::floor(nanoseconds / 1e9);
  timespec wait{};
  wait.tv_sec = static_cast<time_t>(seconds);
  wait.tv_nsec = static_cast<long>(nanoseconds - seconds * 1e9);
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace

console::console(std::istream& in, std::ostream& out, std::ostream& err)
    : out_(out), err_(err), input_(in) {
  // Reads delay_ns_per_count at each call, so a later change takes effect.
  pause = [this](int count) { sleep_counts(count, delay_ns_per_count); };
}

console& current_console() {
  if (current != nullptr) return *current;
  // Before the program sets up its own (a warning while the store connects), the standard
  // streams.
  static console standard(std::cin, std::cout, std::cerr);
  return standard;
}

void use_console(console& c) {
  current = &c;
}

}  // namespace quendavor
