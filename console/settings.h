// The config file: where it is, and what it sets. Plain text, one "key = value" a line;
// blank lines and lines starting with '#' are ignored.
#pragma once

#include <string>
#include <vector>

namespace quendavor {

struct settings {
  std::string login_password_hash;
  double delay_ns_per_count = 1;
};

// One line of the config file, taken apart.
struct config_line {
  enum class kind { blank, malformed, setting } what = kind::blank;  // blank: also a comment
  std::string key;
  std::string value;
};
config_line parse_config_line(const std::string& line);

// QUENDAVOR_CONFIG if set and not empty; else $XDG_CONFIG_HOME/quendavor/config if that is
// set, not empty and absolute; else $HOME/.config/quendavor/config. Empty when HOME is unset.
std::string config_path();

// Reads the config file at path into out. False, with a message for the user in error, when
// the file is missing or unreadable, a line is malformed, a key unknown or a value bad, or no
// password hash is set. Warnings (a file others can read, a weak hash) go to warnings.
bool load_settings(const std::string& path, settings& out, std::string& error,
                   std::vector<std::string>& warnings);

// Exit status of a run stopped by a configuration problem (EX_CONFIG).
inline constexpr int config_error_status = 78;

}  // namespace quendavor
