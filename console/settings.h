// The config file: where it is, and what it sets. Plain text, one "key = value" a line;
// blank lines and lines starting with '#' are ignored, as is a UTF-8 byte-order mark at its
// start; a line ending in CRLF reads as one ending in LF.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quendavor {

struct settings {
  std::string login_password_hash;
  double delay_ns_per_count = 1;
  bool journal = true;
  // Where the accounts are kept: "file" (record.dat in the working folder), or a store a
  // program made known (store/store_kinds.h), with the settings of its own that are set.
  std::string store = "file";
  std::map<std::string, std::string> store_settings;

  // A store setting's value; empty when it is not set.
  std::string of_store(const std::string& key) const {
    auto found = store_settings.find(key);
    return found == store_settings.end() ? std::string() : found->second;
  }
};

// One line of the config file, taken apart.
struct config_line {
  enum class kind { blank, malformed, setting } what = kind::blank;  // blank: also a comment
  std::string key;
  std::string value;
};
config_line parse_config_line(const std::string& line);

// What is wrong with a config file: which file, which line (0: the file as a whole), what.
struct config_problem {
  std::string path{};
  int line = 0;
  std::string message{};
};
// "path:line: message", or "path: message" / the message alone when the path says it.
std::string describe(const config_problem& problem);

// QUENDAVOR_CONFIG if set and not empty; else $XDG_CONFIG_HOME/quendavor/config if that is
// set, not empty and absolute; else $HOME/.config/quendavor/config. Empty when HOME is unset.
std::string config_path();

// Reads the config file at path into out. False, with problem said, when the file is missing
// or unreadable or no regular file, a line is malformed, a key unknown or a value bad, a
// database connection string holds a password or cannot be read, or no password hash is set
// (when need_password; a tool that asks for no password reads the rest without one, and a
// missing file then gives the defaults). Warnings (a file others can read, a weak hash) go to
// warnings.
[[nodiscard]] bool load_settings(const std::string& path, settings& out, config_problem& problem,
                                 std::vector<std::string>& warnings, bool need_password = true);

// Reads the text of the config file at path (at most a megabyte). False with problem said
// when it cannot; missing is set for a file that does not exist.
[[nodiscard]] bool read_config_text(const std::string& path, std::string& text,
                                    config_problem& problem, bool& missing, bool& shared);

// The config file's lines, one at a time: the byte-order mark and CRs before newlines go.
std::vector<std::string> config_lines(const std::string& text);

// Exit status of a run stopped by a configuration problem (EX_CONFIG).
inline constexpr int config_error_status = 78;
// Exit status of a run stopped because the database cannot be reached (EX_UNAVAILABLE).
inline constexpr int unavailable_status = 69;

}  // namespace quendavor
