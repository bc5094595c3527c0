// Rows sent to a COPY ... FROM STDIN in progress, a chunk at a time, and the pieces of COPY's
// binary form that the import writes its tuples with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db_store/connection.h"

namespace quendavor {

// Collects bytes for the COPY in progress on db and sends them a chunk at a time; the first
// failure is kept, and what is added after it is dropped.
class copy_feed {
 public:
  explicit copy_feed(db_connection& db) : db_(db) {}
  void add(std::string_view bytes) {
    buffer_ += bytes;
    if (buffer_.size() >= chunk) flush();
  }
  // Sends what is collected.
  void flush();
  // Sends the rest and ends the COPY. Empty when every row was taken.
  [[nodiscard]] store_error end();
  // The bytes not sent yet, for a writer that appends to them itself (then calls flush_full).
  std::string& buffer() { return buffer_; }
  void flush_full() {
    if (buffer_.size() >= chunk) flush();
  }

  static constexpr std::size_t chunk = 256 * 1024;

 private:
  db_connection& db_;
  std::string buffer_;
  store_error err_;
};

// The start and the end of COPY's binary form: its signature, flags and header extension, and
// the field count -1 that ends the rows.
inline constexpr std::string_view binary_copy_header("PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0", 19);
inline constexpr std::string_view binary_copy_trailer("\377\377", 2);

// Appends the low bytes of bits, most significant first, as COPY's binary form writes numbers.
void put_big_endian(std::string& out, std::uint64_t bits, int bytes);
// Appends one field of a binary COPY tuple: its length, then its bytes.
void put_field(std::string& out, std::string_view bytes);
// Appends a null field.
void put_null_field(std::string& out);

}  // namespace quendavor
