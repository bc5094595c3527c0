// The digests the journal records of record.dat, of accounts' rows and of its own lines:
// XXH3-128 where the program writes the journal (32 hex digits), SHA-256 where the database's
// own functions write it (64 hex digits: the server computes them, and so must whoever checks).
#pragma once

#include <string>
#include <string_view>

namespace quendavor {

enum class digest_kind { xxh3, sha256 };

class digest {
 public:
  digest() : digest(digest_kind::xxh3) {}
  explicit digest(digest_kind kind);
  digest(const digest& other);
  digest& operator=(const digest& other);
  ~digest();

  // Takes bytes in after those taken before.
  void add(std::string_view bytes);
  // The digest of every byte taken so far, in lower-case hex.
  std::string hex() const;
  digest_kind kind() const { return kind_; }

 private:
  void release();
  // A new state, a copy of other's.
  static void* copy_of(const digest& other);

  digest_kind kind_;
  void* state_;
};

// The digest of bytes.
std::string digest_of(std::string_view bytes, digest_kind kind = digest_kind::xxh3);

// What the journal writes where there is no previous line: 32 zeros, or 64 for SHA-256.
inline const std::string no_digest(32, '0');
inline const std::string no_sha256_digest(64, '0');

}  // namespace quendavor
