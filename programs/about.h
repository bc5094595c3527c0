// What every program answers to --help, -h and --version before it does any work.
#pragma once

#include <string>
#include <string_view>

namespace quendavor {

// "quendavor-db 1.0.0 (git 9df2d28)\n": the program's name, the project's version, and where
// the build came from when it was built in a git checkout.
std::string version_line(std::string_view program);

// Whether arg asks for usage (--help, -h) or for the version (--version).
bool asks_for_help(std::string_view arg);
bool asks_for_version(std::string_view arg);

// For a program whose one argument may ask for usage or the version: prints what it asks for
// (usage, or program's version line) on standard output and returns true, the program then
// ending with status 0; false for any other arguments.
bool answered_about(int argc, char** argv, std::string_view program, const char* usage);

}  // namespace quendavor
