#include "console/password_hash.h"

#include <crypt.h>

#include <cstring>
#include <memory>
#include <string_view>

namespace quendavor {
namespace {

// crypt_rn's result for hash, or empty when it fails (it returns a "*" token then).
std::string crypt_of(const char* phrase, const char* setting) {
  auto data = std::make_unique<crypt_data>();
  const char* result = crypt_rn(phrase, setting, data.get(), sizeof *data);
  if (result == nullptr || result[0] == '*') return {};
  std::string hashed = result;
  explicit_bzero(data.get(), sizeof *data);
  return hashed;
}

bool equal_in_constant_time(const std::string& a, const std::string& b) {
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// Reads a hash from its start, piece by piece.
class hash_reader {
 public:
  explicit hash_reader(std::string_view hash) : rest_(hash) {}
  // Takes text if it comes next.
  bool text(std::string_view text) {
    if (rest_.substr(0, text.size()) != text) return false;
    rest_.remove_prefix(text.size());
    return true;
  }
  // Takes the bytes that are of_kind, as many as there are up to most; true if least or more.
  template <typename Kind>
  bool run(Kind of_kind, std::size_t least, std::size_t most) {
    std::size_t n = 0;
    while (n < rest_.size() && n < most && of_kind(rest_[n])) ++n;
    rest_.remove_prefix(n);
    return n >= least;
  }
  bool base64(std::size_t least, std::size_t most) { return run(is_base64, least, most); }
  // A number of rounds: a digit other than 0, and more digits.
  bool rounds() { return run(is_nonzero_digit, 1, 1) && run(is_digit, 1, 20); }
  bool at_end() const { return rest_.empty(); }

  static bool is_base64(char c) {
    return c == '.' || c == '/' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
           (c >= 'a' && c <= 'z');
  }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_nonzero_digit(char c) { return c >= '1' && c <= '9'; }
  static bool is_salt(char c) { return c != '$' && c != ':' && c != '\n'; }

 private:
  std::string_view rest_;
};

// Whether hash has the form of a whole hash of its method, as crypt(5) and the hashes libxcrypt
// makes give it: prefix, options, salt and the hash itself, whose length the method fixes. A
// bare setting, or a password pasted in place of the hash, has none of these forms.
bool has_the_form_of_a_whole_hash(std::string_view hash) {
  hash_reader in(hash);
  auto ends_with_hash = [&](std::size_t length) {
    return in.text("$") && in.base64(length, length) && in.at_end();
  };
  if (in.text("$y$") || in.text("$gy$")) {  // yescrypt, gost-yescrypt
    return in.base64(1, 1000) && in.text("$") && in.base64(0, 86) && ends_with_hash(43);
  }
  if (in.text("$7$")) return in.base64(11, 97) && ends_with_hash(43);              // scrypt
  if (in.text("$2a$") || in.text("$2b$") || in.text("$2x$") || in.text("$2y$")) {  // bcrypt
    return in.run(hash_reader::is_digit, 2, 2) && in.text("$") && in.base64(53, 53) && in.at_end();
  }
  bool sha512 = in.text("$6$");
  if (sha512 || in.text("$5$")) {  // sha512crypt, sha256crypt
    if (in.text("rounds=") && !(in.rounds() && in.text("$"))) return false;
    return in.run(hash_reader::is_salt, 1, 16) && ends_with_hash(sha512 ? 86 : 43);
  }
  if (in.text("$sha1$")) {  // sha1crypt
    return in.rounds() && in.text("$") && in.base64(1, 64) && ends_with_hash(28);
  }
  if (in.text("$md5")) {  // SunMD5
    if (in.text(",rounds=") && !in.rounds()) return false;
    if (!(in.text("$") && in.base64(8, 8) && in.text("$"))) return false;
    in.text("$");  // the salt may end in "$$"
    return in.base64(22, 22) && in.at_end();
  }
  if (in.text("$1$")) return in.run(hash_reader::is_salt, 1, 8) && ends_with_hash(22);  // md5crypt
  if (in.text("$3$$")) {                                                                // NT
    return in.run([](char c) { return hash_reader::is_digit(c) || (c >= 'a' && c <= 'f'); }, 32,
                  32) &&
           in.at_end();
  }
  if (in.text("_")) return in.base64(19, 19) && in.at_end();  // bsdicrypt
  // descrypt: 13 characters; bigcrypt: 11 more for each further 8 of the password.
  return hash.size() >= 13 && (hash.size() - 13) % 11 == 0 && hash.size() <= 178 &&
         in.base64(hash.size(), hash.size()) && in.at_end();
}

}  // namespace

bool password_matches_hash(std::string_view typed, const std::string& hash) {
  if (typed.size() > password_limit || typed.find('\0') != std::string_view::npos) return false;
  std::string phrase(typed);
  std::string hashed = crypt_of(phrase.c_str(), hash.c_str());
  explicit_bzero(phrase.data(), phrase.size());
  return !hashed.empty() && equal_in_constant_time(hashed, hash);
}

hash_quality check_password_hash(const std::string& hash) {
  if (hash.empty() || hash.find_first_of(" \t:") != std::string::npos) {
    return hash_quality::unusable;
  }
  int verdict = crypt_checksalt(hash.c_str());
  if (verdict == CRYPT_SALT_INVALID || verdict == CRYPT_SALT_METHOD_DISABLED) {
    return hash_quality::unusable;
  }
  // Its form, told without hashing anything: the login computes the one hash a session needs.
  if (!has_the_form_of_a_whole_hash(hash)) return hash_quality::unusable;
  if (verdict == CRYPT_SALT_METHOD_LEGACY || verdict == CRYPT_SALT_TOO_CHEAP) {
    return hash_quality::weak;
  }
  return hash_quality::good;
}

std::string hash_password(const std::string& password, const char* method) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(method, 0, nullptr, 0, setting, sizeof setting) == nullptr) return {};
  return crypt_of(password.c_str(), setting);
}

}  // namespace quendavor
