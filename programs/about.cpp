#include "programs/about.h"

#include "programs/version.h"

namespace quendavor {

std::string version_line(std::string_view program) {
  std::string line = std::string(program) + " " + project_version;
  if (*git_description != '\0') line += std::string(" (git ") + git_description + ")";
  return line + "\n";
}

bool asks_for_help(std::string_view arg) {
  return arg == "--help" || arg == "-h";
}

bool asks_for_version(std::string_view arg) {
  return arg == "--version";
}

}  // namespace quendavor
