#include "console/password_hash.h"

#include <crypt.h>

#include <cstring>
#include <memory>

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
  // A whole hash hashes any phrase to a string of its own shape and length; a bare setting
  // or a password pasted in its place does not.
  std::string sample = crypt_of("", hash.c_str());
  std::size_t salt_end = hash.rfind('$');
  if (sample.size() != hash.size() ||
      (salt_end != std::string::npos && sample.compare(0, salt_end, hash, 0, salt_end) != 0)) {
    return hash_quality::unusable;
  }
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
