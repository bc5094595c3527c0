/*
 * Buffers COPY bytes and passes them to the connection, keeping the first failure so that end
 * reports it ahead of the COPY's own.
 */
#include "db_store/copy_feed.h"

namespace quendavor {

void copy_feed::flush() {
  if (!err_ && !buffer_.empty()) err_ = db_.copy_data(buffer_);
  buffer_.clear();
}

store_error copy_feed::end() {
  flush();
  store_error ended = db_.end_copy();
  return err_ ? err_ : ended;
}

void put_big_endian(std::string& out, std::uint64_t bits, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((bits >> (8 * i)) & 0xff);
}

void put_field(std::string& out, std::string_view bytes) {
  put_big_endian(out, bytes.size(), 4);
  out += bytes;
}

void put_null_field(std::string& out) {
  // A length of -1, all 32 bits set, marks null; a length of 0 is an empty value.
  put_big_endian(out, 0xffffffffu, 4);
}

}  // namespace quendavor
