// The login password is kept only as a crypt(3) hash; these check a typed word against it and
// make new hashes, through libxcrypt.
#pragma once

#include <string>
#include <string_view>

namespace quendavor {

// Longest password, in bytes; a longer one is never the password.
inline constexpr std::size_t password_limit = 14;

// True when typed is the password that hash was made from. The two hashes are compared in
// constant time; a word with a NUL byte or longer than password_limit never matches.
bool password_matches_hash(std::string_view typed, const std::string& hash);

enum class hash_quality { good, weak, unusable };

// Whether hash is a whole crypt(3) hash this system can verify, and whether its method is
// one the crypt library calls legacy or too cheap (weak). Told from the hash's form alone
// (crypt_checksalt and the method's form), without computing a hash.
hash_quality check_password_hash(const std::string& hash);

// A hash of password with a fresh random salt; method is a crypt prefix such as "$y$"
// (yescrypt) or "$6$" (sha512crypt). Empty when the crypt library cannot make one.
std::string hash_password(const std::string& password, const char* method);

}  // namespace quendavor
