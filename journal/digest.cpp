/*
 * Keeps a running hash behind one untyped pointer: kind_ says whether state_ is an xxHash state or
 * an OpenSSL context, and whatever makes, feeds, copies or frees it branches on that. Bytes go in
 * through add, and hex reads the hash without ending it, so more bytes may follow. Each digest
 * owns its state, so copying one duplicates the state. The OpenSSL functions are reached through a
 * table filled at run time, on first use.
 */
#include "journal/digest.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <xxhash.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace quendavor {
namespace {

std::string hex_of(const unsigned char* bytes, std::size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string text(2 * count, '0');
  for (std::size_t i = 0; i < count; ++i) {
    // High four bits first: 0x3a becomes "3a".
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 15];
  }
  return text;
}

// The canonical form has a fixed byte order, so the hex text is the same on machines of either
// endianness.
std::string hex_of(XXH128_hash_t hash) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, hash);
  return hex_of(canonical.digest, sizeof canonical.digest);
}

// OpenSSL's libcrypto, loaded the first time a SHA-256 digest is taken (only the database's
// journal has them), so that a program that never checks one never loads it.
struct crypto_functions {
  // decltype takes each signature from OpenSSL's header without using the function, so nothing
  // here has to be linked against libcrypto.
  decltype(&::EVP_MD_CTX_new) md_ctx_new;
  decltype(&::EVP_MD_CTX_free) md_ctx_free;
  decltype(&::EVP_MD_CTX_copy_ex) md_ctx_copy;
  decltype(&::EVP_sha256) sha256;
  decltype(&::EVP_DigestInit_ex) init;
  decltype(&::EVP_DigestUpdate) update;
  decltype(&::EVP_DigestFinal_ex) final;
};

// The static is filled once, on the first call; a missing library or function ends the program
// with status 70, so callers use the pointers without testing them.
const crypto_functions& crypto() {
  static const crypto_functions loaded = [] {
    crypto_functions f{};
    void* library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    auto find = [library](const char* name) {
      void* found = library != nullptr ? dlsym(library, name) : nullptr;
      if (found == nullptr) {
        std::cerr << "quendavor: the journal's SHA-256 digests need libcrypto.so.3 (OpenSSL), "
                     "which cannot be loaded: "
                  << (library == nullptr ? dlerror() : name) << '\n';
        std::exit(70);
      }
      return found;
    };
    f.md_ctx_new = reinterpret_cast<decltype(f.md_ctx_new)>(find("EVP_MD_CTX_new"));
    f.md_ctx_free = reinterpret_cast<decltype(f.md_ctx_free)>(find("EVP_MD_CTX_free"));
    f.md_ctx_copy = reinterpret_cast<decltype(f.md_ctx_copy)>(find("EVP_MD_CTX_copy_ex"));
    f.sha256 = reinterpret_cast<decltype(f.sha256)>(find("EVP_sha256"));
    f.init = reinterpret_cast<decltype(f.init)>(find("EVP_DigestInit_ex"));
    f.update = reinterpret_cast<decltype(f.update)>(find("EVP_DigestUpdate"));
    f.final = reinterpret_cast<decltype(f.final)>(find("EVP_DigestFinal_ex"));
    return f;
  }();
  return loaded;
}

XXH3_state_t* xxh3(void* state) {
  return static_cast<XXH3_state_t*>(state);
}

EVP_MD_CTX* sha(void* state) {
  return static_cast<EVP_MD_CTX*>(state);
}

}  // namespace

digest::digest(digest_kind kind) : kind_(kind) {
  if (kind_ == digest_kind::xxh3) {
    state_ = XXH3_createState();
    XXH3_128bits_reset(xxh3(state_));
  } else {
    state_ = crypto().md_ctx_new();
    crypto().init(sha(state_), crypto().sha256(), nullptr);
  }
}

digest::digest(const digest& other) : kind_(other.kind_), state_(copy_of(other)) {}

digest& digest::operator=(const digest& other) {
  if (this == &other) return *this;
  void* state = copy_of(other);
  // Must come after the copy is made and before kind_ changes, because release picks the freeing
  // function by the old kind.
  release();
  kind_ = other.kind_;
  state_ = state;
  return *this;
}

// Goes by other's kind; the caller owns the state returned.
void* digest::copy_of(const digest& other) {
  if (other.kind_ == digest_kind::xxh3) {
    XXH3_state_t* state = XXH3_createState();
    XXH3_copyState(state, xxh3(other.state_));
    return state;
  }
  EVP_MD_CTX* state = crypto().md_ctx_new();
  crypto().md_ctx_copy(state, sha(other.state_));
  return state;
}

digest::~digest() {
  release();
}

void digest::release() {
  if (kind_ == digest_kind::xxh3) {
    XXH3_freeState(xxh3(state_));
  } else {
    crypto().md_ctx_free(sha(state_));
  }
}

void digest::add(std::string_view bytes) {
  if (kind_ == digest_kind::xxh3) {
    XXH3_128bits_update(xxh3(state_), bytes.data(), bytes.size());
  } else {
    crypto().update(sha(state_), bytes.data(), bytes.size());
  }
}

std::string digest::hex() const {
  if (kind_ == digest_kind::xxh3) return hex_of(XXH3_128bits_digest(xxh3(state_)));
  // Finalizing ends an OpenSSL context, so a copy is finalized and state_ can still take bytes;
  // the XXH3 call above leaves its state as it was.
  EVP_MD_CTX* copy = crypto().md_ctx_new();
  crypto().md_ctx_copy(copy, sha(state_));
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  crypto().final(copy, out, &length);
  crypto().md_ctx_free(copy);
  return hex_of(out, length);
}

std::string digest_of(std::string_view bytes, digest_kind kind) {
  if (kind == digest_kind::xxh3) return hex_of(XXH3_128bits(bytes.data(), bytes.size()));
  digest d(kind);
  d.add(bytes);
  return d.hex();
}

}  // namespace quendavor
