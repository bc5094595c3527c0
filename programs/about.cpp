/*
 * Answers a lone --help, -h or --version on standard output and tells the caller whether to stop
 * there; the version line leaves out its git part when that text is empty.
 */
#include "programs/about.h"

#include <cstdio>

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

bool answered_about(int argc, char** argv, std::string_view program, const char* usage) {
  // argc counts the program's name, so 2 means one argument.
  if (argc != 2) return false;
  if (asks_for_help(argv[1])) {
    std::fputs(usage, stdout);
    return true;
  }
  if (asks_for_version(argv[1])) {
    std::fputs(version_line(program).c_str(), stdout);
    return true;
  }
  return false;
}

}  // namespace quendavor
