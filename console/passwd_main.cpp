// quendavor-passwd: sets the login password. Only its crypt(3) hash is written, into the
// config file, which is created with mode 0600; every other line of the file is kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "console/password_hash.h"
#include "console/settings.h"

namespace {

using namespace quendavor;

// Returns the exit status, so main can report and leave in one statement.
int fail(const std::string& message) {
  std::cerr << "quendavor-passwd: " << message << '\n';
  return 1;
}

// Reads one line from standard input, without echo where it is a terminal.
bool read_secret_line(const char* prompt, bool terminal, std::string& line) {
  termios saved{};
  if (terminal) {
    // Echo goes off before the prompt shows, so nothing typed at once is echoed.
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    // Prompts go to standard error, which leaves standard output to the final confirmation.
    std::cerr << prompt << std::flush;
  }
  bool read = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) {
    // Restored before the result is looked at, so end of input also brings the echo back.
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The user's Enter was not echoed, so the line has to be ended here.
    std::cerr << '\n';
  }
  return read;
}

// Gives the reason a password is refused, or an empty string when it is accepted. Blanks are
// refused because the login reads one blank-separated word, and a zero byte because crypt takes a
// C string.
std::string refusal(const std::string& password) {
  if (password.empty()) return "the password is empty";
  for (char c : password) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '\0') {
      return "a password cannot contain blanks";
    }
  }
  if (password.size() > password_limit) {
    return "a password can be at most " + std::to_string(password_limit) + " characters long";
  }
  return {};
}

// Creates each missing folder of path's parent, mode 0700.
bool make_parent_folders(const std::string& path) {
  // Starting at 1 skips the slash of the root. For /a/b/c the loop makes /a, then /a/b, and leaves
  // c, the file itself. Folders already there count as success.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// The folder to sync after a rename: conf gives ., /conf gives / and /a/conf gives /a.
std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The config file's lines with the hash set: an existing hash line is replaced, else one added.
bool updated_config(const std::string& path, const std::string& hash, std::string& text,
                    std::string& error) {
  struct stat info {};
  bool exists = stat(path.c_str(), &info) == 0;
  // Only a file that does not exist may be started afresh; any other failure stops here, so
  // settings that could not be examined are not overwritten.
  if (!exists && errno != ENOENT) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ifstream old;
  if (exists) {
    old.open(path);
    if (!old) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  std::string setting = "login_password_hash = " + hash;
  bool replaced = false;
  std::string line;
  while (exists && std::getline(old, line)) {
    if (parse_config_line(line).key == "login_password_hash") {
      // Drops further hash lines once the first has been replaced, so the new file sets the hash
      // once.
      if (replaced) continue;
      line = setting;
      replaced = true;
    }
    // Also ends a last line that had no newline, so a setting added below starts on its own line.
    text += line + '\n';
  }
  if (text.empty()) text = "# quendavor settings\n";
  if (!replaced) text += setting + '\n';
  return true;
}

// Replaces path by text in one rename, mode 0600, synced.
bool write_config(const std::string& path, const std::string& text, std::string& error) {
  // The temporary file sits beside the target because rename cannot cross file systems. mkstemp
  // replaces the six X characters in place, so temporary then holds the real name.
  std::string temporary = path + ".new.XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) {
    error = "cannot write beside " + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = fchmod(fd, 0600) == 0;
  // write may take fewer bytes than offered, so each round goes on from done. An interrupted call
  // is repeated; a result of 0 counts as failure and cannot loop for ever.
  for (std::size_t done = 0; ok && done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the config name on an
  // incomplete file.
  ok = ok && fsync(fd) == 0;
  // close stands on the left so that it runs even after an earlier step failed.
  ok = (::close(fd) == 0) && ok;
  ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  // Syncing the folder makes the rename itself last through a crash. Its outcome does not change
  // the result, since the new file is already in place.
  int folder = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (folder >= 0) {
    fsync(folder);
    ::close(folder);
  }
  return true;
}

// True when the config file at path already sets a password hash.
bool hash_is_set(const std::string& path) {
  // A file that cannot be opened yields no lines, so it counts as having no hash.
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    config_line parsed = parse_config_line(line);
    if (parsed.key == "login_password_hash" && !parsed.value.empty()) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // The prefix tells crypt which method to use; yescrypt applies unless --method names another.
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
    } else {
      std::cerr << "usage: quendavor-passwd [--if-unset] [--method yescrypt|sha512crypt]\n"
                   "Sets the login password of quendavor. On a terminal it is asked twice, "
                   "unseen;\notherwise one line is read from standard input. With --if-unset, "
                   "only when\nno password is set yet.\n";
      // A --method with no name after it also ends up here and gives status 2.
      return arg == "--help" || arg == "-h" ? 0 : 2;
    }
  }

  std::string path = config_path();
  if (path.empty())
    return fail("cannot tell where the config file is: set QUENDAVOR_CONFIG or HOME");

  // Comes before the first prompt, so with a hash in place nothing is read and the status is 0.
  if (only_if_unset && hash_is_set(path)) return 0;

  bool terminal = isatty(STDIN_FILENO);
  if (terminal)
    std::cerr << "Choose the login password of quendavor (at most 14 characters, no blanks).\n";
  std::string password;
  if (!read_secret_line("New password: ", terminal, password)) {
    return fail("no password was given; nothing was changed");
  }
  if (std::string why = refusal(password); !why.empty()) {
    return fail(why + "; nothing was changed");
  }
  if (terminal) {
    std::string again;
    if (!read_secret_line("Retype new password: ", terminal, again) || again != password) {
      return fail("the passwords do not match; nothing was changed");
    }
    explicit_bzero(again.data(), again.size());
  }

  // Made before any folder or file is touched, so a failure here leaves the disk as it was.
  std::string hash = hash_password(password, method);
  explicit_bzero(password.data(), password.size());
  if (hash.empty()) return fail("the crypt library could not make a password hash");

  std::string text;
  std::string error;
  if (!make_parent_folders(path))
    return fail("cannot create the folder of " + path + ": " + std::strerror(errno));
  // The whole new text is built first, and write_config runs only if that succeeded.
  if (!updated_config(path, hash, text, error) || !write_config(path, text, error)) {
    return fail(error + "; nothing was changed");
  }
  std::cout << "quendavor-passwd: the login password is set in " << path << '\n';
  return 0;
}
