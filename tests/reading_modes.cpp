/*
 * Turns the comma-separated words of an environment variable into a reading mode, starting from
 * the defaults and passing over words it does not know.
 */
#include "tests/reading_modes.h"

#include <cstdlib>
#include <string_view>

namespace quendavor::testing {

reading_mode reading_mode_from_environment() {
  reading_mode mode;
  const char* asked = std::getenv("QUENDAVOR_TEST_READING");
  if (asked == nullptr) return mode;
  std::string_view rest = asked;
  while (!rest.empty()) {
    std::string_view word = rest.substr(0, rest.find(','));
    // The last word has no comma to take away with it: "sse2,ahead=4096" loses 5 characters, then
    // 10.
    rest.remove_prefix(word.size() == rest.size() ? rest.size() : word.size() + 1);
    if (word == "sse2") mode.set = instruction_set::sse2;
    if (word.substr(0, 6) == "ahead=") {
      mode.piece_size =
          static_cast<std::size_t>(std::strtoul(std::string(word.substr(6)).c_str(), nullptr, 10));
    }
  }
  return mode;
}

}  // namespace quendavor::testing
