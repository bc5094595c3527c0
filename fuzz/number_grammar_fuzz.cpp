// Fuzzes the number grammar against glibc's own formatted input: any bytes (up to the first
// NUL) read as "%d", "%lf" and "%f" must give what sscanf gives, the one mend aside.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/grammar_against_glibc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quendavor::testing;
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  for (const std::string& differs : {integer_differs(text), real_differs<double>(text, "%lf%n"),
                                     real_differs<float>(text, "%f%n")}) {
    if (!differs.empty()) {
      std::fprintf(stderr, "number grammar fuzz: %s\n", differs.c_str());
      std::abort();
    }
  }
  return 0;
}
