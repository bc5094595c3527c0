// The digest the journal records of record.dat and of its own lines: XXH3-128, written as 32
// hex digits.
#pragma once

#include <string>
#include <string_view>

struct XXH3_state_s;

namespace quendavor {

class digest {
 public:
  digest();
  digest(const digest& other);
  digest& operator=(const digest& other);
  ~digest();

  // Takes bytes in after those taken before.
  void add(std::string_view bytes);
  // The digest of every byte taken so far.
  std::string hex() const;

 private:
  XXH3_state_s* state_;
};

// The digest of bytes.
std::string digest_of(std::string_view bytes);

// What the journal writes where there is no previous line.
inline const std::string no_digest(32, '0');

}  // namespace quendavor
