#include "records/check_findings.h"

namespace quendavor {
namespace {

// In the order of check_finding.
constexpr std::string_view finding_texts[] = {
    "damaged: not a record; the program skips it and {} keeps it as it is",
    "{} is {} bytes long, over its limit of {}",
    "account number {} is used on line {} too",
    "the number \"{}\" is written \"{}\" by a rewrite",
    // In parentheses: one text in two pieces, not two texts with their comma missing.
    ("not laid out as the line format writes it (blanks or line ends); a rewrite writes it as "
     "one line"),
};

}  // namespace

std::string finding_text(check_finding finding, std::initializer_list<std::string_view> values) {
  std::string_view text = finding_texts[static_cast<int>(finding)];
  std::string out;
  const std::string_view* value = values.begin();
  for (std::size_t at = 0;;) {
    std::size_t hole = text.find("{}", at);
    if (hole == std::string_view::npos || value == values.end()) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, hole - at)).append(*value++);
    at = hole + 2;
  }
}

}  // namespace quendavor
