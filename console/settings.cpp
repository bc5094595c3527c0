#include "console/settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

#include "console/password_hash.h"

namespace quendavor {
namespace {

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A decimal number >= 0 (digits, an optional point and fraction, an optional exponent).
bool parse_delay(const std::string& text, double& value) {
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  double parsed = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(parsed) || parsed < 0) return false;
  value = parsed;
  return true;
}

const std::string set_one = "set one with: quendavor-passwd";

}  // namespace

config_line parse_config_line(const std::string& line) {
  config_line parsed;
  std::string content = trimmed(line);
  if (content.empty() || content[0] == '#') return parsed;
  std::size_t equals = content.find('=');
  if (equals == std::string::npos) {
    parsed.what = config_line::kind::malformed;
    return parsed;
  }
  parsed.what = config_line::kind::setting;
  parsed.key = trimmed(content.substr(0, equals));
  parsed.value = trimmed(content.substr(equals + 1));
  return parsed;
}

std::string config_path() {
  if (const char* path = non_empty_env("QUENDAVOR_CONFIG")) return path;
  if (const char* xdg = non_empty_env("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg) + "/quendavor/config";
  }
  if (const char* home = non_empty_env("HOME"))
    return std::string(home) + "/.config/quendavor/config";
  return {};
}

bool load_settings(const std::string& path, settings& out, std::string& error,
                   std::vector<std::string>& warnings) {
  if (path.empty()) {
    error = "cannot tell where the config file is: neither QUENDAVOR_CONFIG nor HOME is set";
    return false;
  }
  std::ifstream file(path);
  if (!file) {
    int reason = errno;
    if (reason == ENOENT) {
      error = "no login password is set: " + path + " does not exist; " + set_one;
    } else {
      error = "cannot read " + path + ": " + std::strerror(reason);
    }
    return false;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 066) != 0) {
    warnings.push_back("warning: " + path +
                       " can be read or written by other users; make it private with: chmod 600 " +
                       path);
  }

  settings read;
  bool have_hash = false;
  std::set<std::string> seen;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    std::string where = path + ":" + std::to_string(number) + ": ";
    config_line parsed = parse_config_line(line);
    if (parsed.what == config_line::kind::blank) continue;
    if (parsed.what == config_line::kind::malformed) {
      error = where + "expected a line of the form key = value";
      return false;
    }
    const std::string& key = parsed.key;
    const std::string& value = parsed.value;
    if (key != "login_password_hash" && key != "delay_ns_per_count") {
      error = where + "unknown key '" + key + "' (known: login_password_hash, delay_ns_per_count)";
      return false;
    }
    if (!seen.insert(key).second) {
      error = where + "'" + key + "' is set twice";
      return false;
    }
    if (key == "delay_ns_per_count") {
      if (!parse_delay(value, read.delay_ns_per_count)) {
        error = where + "delay_ns_per_count must be a number >= 0, not '" + value + "'";
        return false;
      }
      continue;
    }
    switch (check_password_hash(value)) {
      case hash_quality::unusable:
        error = where +
                "login_password_hash is not a crypt(3) password hash this system can verify; " +
                set_one;
        return false;
      case hash_quality::weak:
        warnings.push_back("warning: " + where +
                           "the login password hash uses a legacy or too cheap method; set a "
                           "new password with quendavor-passwd");
        break;
      case hash_quality::good:
        break;
    }
    read.login_password_hash = value;
    have_hash = true;
  }
  if (file.bad()) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!have_hash) {
    error = "no login password is set in " + path + "; " + set_one;
    return false;
  }
  out = read;
  return true;
}

}  // namespace quendavor
