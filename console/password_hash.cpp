#include "console/password_hash.h"

#include <crypt.h>

#include <cstring>
#include <memory>
#include <regex>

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

// The form of a whole hash of each method, as crypt(5) and the hashes libxcrypt makes give it:
// prefix, options, salt and the hash itself, whose length the method fixes. A bare setting, or a
// password pasted in place of the hash, has none of these forms.
bool has_the_form_of_a_whole_hash(const std::string& hash) {
  static const std::regex forms(
      R"(\$g?y\$[./A-Za-z0-9]+\$[./A-Za-z0-9]{0,86}\$[./A-Za-z0-9]{43})"           // yescrypt
      R"(|\$7\$[./A-Za-z0-9]{11,97}\$[./A-Za-z0-9]{43})"                           // scrypt
      R"(|\$2[abxy]\$[0-9]{2}\$[./A-Za-z0-9]{53})"                                 // bcrypt
      R"(|\$6\$(rounds=[1-9][0-9]+\$)?[^$:\n]{1,16}\$[./0-9A-Za-z]{86})"           // sha512crypt
      R"(|\$5\$(rounds=[1-9][0-9]+\$)?[^$:\n]{1,16}\$[./0-9A-Za-z]{43})"           // sha256crypt
      R"(|\$sha1\$[1-9][0-9]+\$[./0-9A-Za-z]{1,64}\$[./0-9A-Za-z]{28})"            // sha1crypt
      R"(|\$md5(,rounds=[1-9][0-9]+)?\$[./0-9A-Za-z]{8}\${1,2}[./0-9A-Za-z]{22})"  // SunMD5
      R"(|\$1\$[^$:\n]{1,8}\$[./0-9A-Za-z]{22})"                                   // md5crypt
      R"(|_[./0-9A-Za-z]{19})"                                                     // bsdicrypt
      R"(|[./0-9A-Za-z]{13}([./0-9A-Za-z]{11}){0,15})"  // descrypt, bigcrypt
      R"(|\$3\$\$[0-9a-f]{32})");                       // NT
  return std::regex_match(hash, forms);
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
