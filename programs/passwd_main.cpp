// quendavor-passwd: sets the login password. Only its crypt(3) hash is written, into the
// config file, which is replaced whole (mode 0600); every other line of the file is kept.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/password_hash.h"
#include "console/settings.h"
#include "console/terminal.h"
#include "files/durable_replace.h"
#include "programs/about.h"

namespace {

using namespace quendavor;

constexpr const char* usage =
    "usage: quendavor-passwd [--if-unset] [--method yescrypt|sha512crypt]\n"
    "       quendavor-passwd --help | --version\n"
    "Sets the login password of quendavor. On a terminal it is asked twice, unseen;\n"
    "otherwise one line is read from standard input. With --if-unset, only when\n"
    "no password is set yet. More in the manual page: man quendavor-passwd.\n";

int fail(const std::string& message) {
  std::cerr << "quendavor-passwd: " << message << '\n';
  return 1;
}

// The most of a line read_secret_line keeps: the longest password and a CR. Any longer line
// holds no password.
constexpr std::size_t longest_kept_line = password_limit + 1;

// Reads one line from standard input, without echo where it is a terminal. A CR before the
// newline (a line from a pipe written on another system) is not part of it. Reading stops
// once the line is longer than any password can be (too_long is set), so a line of any
// length costs no memory. False at the end of input before any byte.
bool read_secret_line(const char* prompt, password_echo* echo, std::string& line, bool& too_long) {
  if (echo != nullptr) {
    // Echo goes off before the prompt shows, so nothing typed at once is echoed.
    echo->off();
    std::cerr << prompt << std::flush;
  }
  line.clear();
  too_long = false;
  std::streambuf* in = std::cin.rdbuf();
  using traits = std::char_traits<char>;
  int c = in->sbumpc();
  bool read = c != traits::eof();
  for (; c != traits::eof() && c != '\n'; c = in->sbumpc()) {
    if (line.size() == longest_kept_line) {
      too_long = true;
      break;
    }
    line.push_back(traits::to_char_type(c));
  }
  if (echo != nullptr) {
    echo->on();
    std::cerr << '\n';
  }
  if (!too_long && !line.empty() && line.back() == '\r') line.pop_back();
  return read;
}

std::string refusal(const std::string& password, bool too_long) {
  if (password.empty()) return "the password is empty";
  for (char c : password) {
    if (c == '\0') return "a password cannot contain a NUL byte";
    if (std::isspace(static_cast<unsigned char>(c))) return "a password cannot contain blanks";
  }
  if (too_long || password.size() > password_limit) {
    return "a password can be at most " + std::to_string(password_limit) + " bytes long";
  }
  return {};
}

// Creates each missing folder of path's parent, mode 0700.
bool make_parent_folders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// The config file's text with the hash set: an existing hash line is replaced, else one added.
bool updated_config(const std::string& path, const std::string& hash, std::string& text,
                    std::string& error) {
  std::string old;
  config_problem problem;
  bool missing = false;
  bool shared = false;
  if (!read_config_text(path, old, problem, missing, shared) && !missing) {
    error = describe(problem);
    return false;
  }
  std::string setting = "login_password_hash = " + hash;
  bool replaced = false;
  for (std::string line : config_lines(old)) {
    if (parse_config_line(line).key == "login_password_hash") {
      if (replaced) continue;
      line = setting;
      replaced = true;
    }
    text += line + '\n';
  }
  if (text.empty()) text = "# quendavor settings\n";
  if (!replaced) text += setting + '\n';
  return true;
}

// True when the config file at path already sets a password hash.
bool hash_is_set(const std::string& path) {
  std::string text;
  config_problem problem;
  bool missing = false;
  bool shared = false;
  if (!read_config_text(path, text, problem, missing, shared)) return false;
  for (const std::string& line : config_lines(text)) {
    config_line parsed = parse_config_line(line);
    if (parsed.key == "login_password_hash" && !parsed.value.empty()) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const char* method = "$y$";
  bool only_if_unset = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--if-unset") {
      only_if_unset = true;
    } else if (arg == "--method" && i + 1 < argc) {
      std::string name = argv[++i];
      if (name == "yescrypt") {
        method = "$y$";
      } else if (name == "sha512crypt") {
        method = "$6$";
      } else {
        return fail("unknown method '" + name + "' (yescrypt or sha512crypt)");
      }
    } else if (asks_for_version(arg)) {
      std::cout << version_line("quendavor-passwd");
      return 0;
    } else {
      // Usage asked for goes to standard output; after a wrong argument, to standard error.
      bool asked = asks_for_help(arg);
      (asked ? std::cout : std::cerr) << usage;
      return asked ? 0 : 2;
    }
  }

  std::string path = config_path();
  if (path.empty())
    return fail("cannot tell where the config file is: set QUENDAVOR_CONFIG or HOME");

  if (only_if_unset && hash_is_set(path)) return 0;

  password_echo* echo = terminal_password_echo();
  restore_terminal_on_signals(nullptr);
  if (echo != nullptr) {
    std::cerr << "Choose the login password of quendavor (at most 14 bytes, no blanks).\n";
  }
  std::string password;
  bool too_long = false;
  if (!read_secret_line("New password: ", echo, password, too_long)) {
    return fail("no password was given; nothing was changed");
  }
  if (std::string why = refusal(password, too_long); !why.empty()) {
    return fail(why + "; nothing was changed");
  }
  if (echo != nullptr) {
    std::string again;
    if (!read_secret_line("Retype new password: ", echo, again, too_long) || too_long ||
        again != password) {
      return fail("the passwords do not match; nothing was changed");
    }
    explicit_bzero(again.data(), again.size());
  }

  std::string hash = hash_password(password, method);
  explicit_bzero(password.data(), password.size());
  if (hash.empty()) return fail("the crypt library could not make a password hash");

  std::string text;
  std::string error;
  if (!make_parent_folders(path))
    return fail("cannot create the folder of " + path + ": " + std::strerror(errno));
  if (!updated_config(path, hash, text, error)) return fail(error + "; nothing was changed");
  if (store_error err = replace_file(path, text, 0600)) {
    return fail(describe(err) + "; nothing was changed");
  }
  std::cout << "quendavor-passwd: the login password is set in " << path << '\n';
  return 0;
}
