/*
 * Digests bytes with xxHash's XXH3-128, either in pieces through a state each digest owns or at
 * once; both ways give the same text for the same bytes.
 */
#include "journal/digest.h"

#include <xxhash.h>

#include <cstdio>

namespace quendavor {
namespace {

std::string hex_of(XXH128_hash_t hash) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, hash);
  std::string text(32, '0');
  for (int i = 0; i < 16; ++i) {
    // Room for 3: snprintf ends each pair with a NUL, which the next pair overwrites.
    std::snprintf(&text[static_cast<std::size_t>(2 * i)], 3, "%02x", canonical.digest[i]);
  }
  return text;
}

}  // namespace

digest::digest() : state_(XXH3_createState()) {
  XXH3_128bits_reset(state_);
}

digest::digest(const digest& other) : state_(XXH3_createState()) {
  XXH3_copyState(state_, other.state_);
}

digest& digest::operator=(const digest& other) {
  XXH3_copyState(state_, other.state_);
  return *this;
}

digest::~digest() {
  XXH3_freeState(state_);
}

void digest::add(std::string_view bytes) {
  XXH3_128bits_update(state_, bytes.data(), bytes.size());
}

// Reading the digest leaves the state as it was, so more bytes can follow.
std::string digest::hex() const {
  return hex_of(XXH3_128bits_digest(state_));
}

std::string digest_of(std::string_view bytes) {
  return hex_of(XXH3_128bits(bytes.data(), bytes.size()));
}

}  // namespace quendavor
