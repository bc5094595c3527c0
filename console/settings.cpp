/*
 * Finds the config file, reads it within a size limit and turns its key = value lines into
 * settings. load_settings drives the work: read_config_text fetches the bytes, config_lines splits
 * them, parse_config_line takes each line apart, and the rules of the store kinds judge the keys
 * that belong to a store. Rules that span several keys are checked after the last line, since keys
 * may come in any order. The first problem ends the load, while warnings gather in the caller's
 * list.
 */
#include "console/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "console/password_hash.h"
#include "files/regular_file.h"
#include "records/number_grammar.h"
#include "store/store_kinds.h"

namespace quendavor {
namespace {

constexpr std::size_t largest_config = 1 << 20;
constexpr double longest_delay_ns = 1000;

// A variable set to the empty string counts as unset, so config_path goes on to its next choice.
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

// A decimal number from 0 to 1000, the whole value (no hex, no inf or nan).
bool parse_delay(const std::string& text, double& value) {
  text_source in(text.data(), text.data() + text.size(), true);
  double read = -1;
  // The number must use up the whole text, so "5ms" is refused. The range test is negated as a
  // whole so that a NaN, which fails every comparison, would be refused as well.
  if (scan_real(in, real_spelling::decimal, read) != scan_result::number ||
      in.position() != in.end() || !(read >= 0 && read <= longest_delay_ns)) {
    return false;
  }
  value = read;
  return true;
}

const std::string set_one = "set one with: quendavor-passwd";

// The keys a config may set: the program's own, then each known store's.
std::vector<std::string> known_keys() {
  // This list only feeds the message about an unknown key. load_settings tests the four names
  // itself, so a new key of the program's own belongs in both places.
  std::vector<std::string> keys = {"login_password_hash", "delay_ns_per_count", "journal", "store"};
  for (const store_kind_rules* kind : known_store_kinds()) {
    for (const store_setting& setting : kind->settings) keys.push_back(setting.key);
  }
  return keys;
}

// last takes the place of between before the final word: three words with ", " and " or " give "a,
// b or c", and a single word gets no separator.
std::string joined(const std::vector<std::string>& words, const std::string& between,
                   const std::string& last) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? last : between;
    text += words[i];
  }
  return text;
}

}  // namespace

config_line parse_config_line(const std::string& line) {
  config_line parsed;
  std::string content = trimmed(line);
  // A '#' starts a comment only as the first character after blanks; later in a line it is part of
  // the key or value.
  if (content.empty() || content[0] == '#') return parsed;
  // The first '=' splits the line, so a value may contain more of them, as a hash with "rounds="
  // does.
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

std::string describe(const config_problem& problem) {
  if (problem.line > 0) {
    return problem.path + ":" + std::to_string(problem.line) + ": " + problem.message;
  }
  return problem.message;
}

std::string config_path() {
  if (const char* path = non_empty_env("QUENDAVOR_CONFIG")) return path;
  // A relative XDG_CONFIG_HOME is passed over in favour of HOME, so the path never depends on the
  // current folder through it.
  if (const char* xdg = non_empty_env("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg) + "/quendavor/config";
  }
  if (const char* home = non_empty_env("HOME"))
    return std::string(home) + "/.config/quendavor/config";
  return {};
}

std::vector<std::string> config_lines(const std::string& text) {
  std::vector<std::string> lines;
  // Skips a UTF-8 byte order mark, which would otherwise become part of the first key or hide a
  // leading '#'.
  std::size_t start = text.rfind("\xef\xbb\xbf", 0) == 0 ? 3 : 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline still counts, while a final newline adds no empty line. Blank
    // lines inside the text are kept, so the line numbers in problems match the file.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

bool read_config_text(const std::string& path, std::string& text, config_problem& problem,
                      bool& missing, bool& shared) {
  problem = {.path = path};
  missing = shared = false;
  // The config file may be a link (to a managed dotfile); what it leads to must be a file.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // Only ENOENT counts as missing. A file that exists but cannot be opened stays an error even
    // for callers that need no password.
    missing = errno == ENOENT;
    problem.message = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  // The checks use the open descriptor, so they concern the very file that is read. O_NONBLOCK
  // lets a FIFO be opened without waiting for a writer, so it gets here to be refused.
  struct stat info {};
  bool ok = fstat(fd, &info) == 0;
  if (!ok) {
    problem.message = "cannot read " + path + ": " + std::strerror(errno);
  } else if (const char* kind = kind_of_file(info.st_mode)) {
    problem.message = path + " is " + kind + ", not a config file";
    ok = false;
  } else if (info.st_size > static_cast<off_t>(largest_config)) {
    problem.message = path + " is too large to be a config file";
    ok = false;
  }
  text.clear();
  char chunk[4096];
  while (ok) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      problem.message = "cannot read " + path + ": " + std::strerror(errno);
      ok = false;
    }
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
    // The limit is tested again while reading, because the file may grow after fstat or report a
    // smaller size than it yields.
    if (text.size() > largest_config) {
      problem.message = path + " is too large to be a config file";
      ok = false;
    }
  }
  ::close(fd);
  // The mask 066 picks the read and write bits of group and others: mode 0640 leaves 040 and is
  // shared, 0600 leaves 0. Testing ok first keeps info unread when fstat failed.
  shared = ok && (info.st_mode & 066) != 0;
  return ok;
}

// out is assigned only on success, so a refused config leaves the caller's settings as they were.
// warnings is only appended to and may have grown even when the load fails.
bool load_settings(const std::string& path, settings& out, config_problem& problem,
                   std::vector<std::string>& warnings, bool need_password) {
  problem = {.path = path};
  if (path.empty()) {
    problem.message =
        "cannot tell where the config file is: neither QUENDAVOR_CONFIG nor HOME is set";
    return false;
  }
  std::string text;
  bool missing = false;
  bool shared = false;
  if (!read_config_text(path, text, problem, missing, shared)) {
    // Without a config file, a caller that needs no password gets the default settings.
    if (missing && !need_password) {
      out = {};
      return true;
    }
    if (missing)
      problem.message = "no login password is set: " + path + " does not exist; " + set_one;
    return false;
  }
  if (shared) {
    warnings.push_back("warning: " + path +
                       " can be read or written by other users; make it private with: chmod 600 " +
                       path);
  }
  settings read;
  bool have_hash = false;
  std::set<std::string> seen;
  int number = 0;
  int store_line = 0;
  int journal_line = 0;
  for (const std::string& line : config_lines(text)) {
    ++number;
    // Returns false so that each refusal is a single return; number is captured by reference and
    // names the current line.
    auto bad = [&](const std::string& message) {
      problem.line = number;
      problem.message = message;
      return false;
    };
    config_line parsed = parse_config_line(line);
    if (parsed.what == config_line::kind::blank) continue;
    if (parsed.what == config_line::kind::malformed) {
      return bad("expected a line of the form key = value");
    }
    const std::string& key = parsed.key;
    const std::string& value = parsed.value;
    const store_kind_rules* store_of_key = store_kind_of_setting(key);
    if (key != "login_password_hash" && key != "delay_ns_per_count" && key != "journal" &&
        key != "store" && store_of_key == nullptr) {
      return bad("unknown key '" + key + "' (known: " + joined(known_keys(), ", ", ", ") + ")");
    }
    if (!seen.insert(key).second) return bad("'" + key + "' is set twice");
    if (key == "delay_ns_per_count") {
      if (!parse_delay(value, read.delay_ns_per_count)) {
        return bad("delay_ns_per_count must be a decimal number from 0 to 1000, not '" + value +
                   "'");
      }
      continue;
    }
    if (key == "journal") {
      if (value != "on" && value != "off")
        return bad("journal must be on or off, not '" + value + "'");
      read.journal = value == "on";
      journal_line = number;
      continue;
    }
    if (key == "store") {
      if (store_kind_named(value) == nullptr) {
        std::vector<std::string> names;
        for (const store_kind_rules* kind : known_store_kinds()) names.push_back(kind->name);
        return bad("store must be " + joined(names, ", ", " or ") + ", not '" + value + "'");
      }
      read.store = value;
      store_line = number;
      continue;
    }
    if (store_of_key != nullptr) {
      for (const store_setting& setting : store_of_key->settings) {
        if (setting.key != key || !setting.refusal) continue;
        // An empty answer from refusal means that the value is accepted.
        if (std::string why = setting.refusal(value); !why.empty()) return bad(why);
      }
      read.store_settings[key] = value;
      continue;
    }
    // Only login_password_hash gets this far, because the branches above end with continue or
    // return. A new key needs its own branch before this one, or its value would be judged as a
    // hash.
    switch (check_password_hash(value)) {
      case hash_quality::unusable:
        return bad("login_password_hash is not a crypt(3) password hash this system can verify; " +
                   set_one);
      case hash_quality::weak:
        // A weak hash is still accepted and only draws a warning.
        warnings.push_back("warning: " + path + ":" + std::to_string(number) +
                           ": the login password hash uses a legacy or too cheap method; set a "
                           "new password with quendavor-passwd");
        break;
      case hash_quality::good:
        break;
    }
    read.login_password_hash = value;
    have_hash = true;
  }
  // read.store is either a name checked in the loop or the default, so the default must name a
  // known kind: the pointer is used without a null test.
  const store_kind_rules* chosen = store_kind_named(read.store);
  if (!chosen->needs.empty() && read.of_store(chosen->needs).empty()) {
    // store_line is still 0 when the store was left at its default, and the problem is then told
    // without a line.
    problem.line = store_line;
    problem.message = chosen->needs_message;
    return false;
  }
  if (!chosen->journal_off_refusal.empty() && !read.journal) {
    problem.line = journal_line;
    problem.message = chosen->journal_off_refusal;
    return false;
  }
  // Settings of a store that is not chosen are checked and kept all the same, but each one draws a
  // warning that it has no effect.
  for (const auto& [key, value] : read.store_settings) {
    const store_kind_rules* owner = store_kind_of_setting(key);
    if (owner == chosen) continue;
    warnings.push_back("warning: " + path + ": " + key + " is set, but the accounts are kept in " +
                       (read.store == "file" ? std::string("record.dat") : read.store) +
                       " unless store = " + owner->name);
  }
  if (!have_hash && need_password) {
    problem.message = "no login password is set in " + path + "; " + set_one;
    return false;
  }
  out = read;
  return true;
}

}  // namespace quendavor
