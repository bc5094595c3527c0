/*
 * Grows or shrinks the buffer by moving its bytes to a new page-aligned block; pointers from
 * data() do not survive a change of size.
 */
#include "files/io_buffer.h"

#include <cstring>
#include <new>

namespace quendavor {
namespace {

constexpr std::size_t page = 4096;

}  // namespace

void io_buffer::resize(std::size_t size) {
  if (size == size_) return;
  // Rounds up to whole pages, as 5000 becomes 8192, because aligned_alloc wants a multiple of the
  // alignment.
  std::size_t room = (size + page - 1) / page * page;
  auto* bytes = static_cast<char*>(std::aligned_alloc(page, room == 0 ? page : room));
  if (bytes == nullptr) throw std::bad_alloc();
  std::size_t kept = size < size_ ? size : size_;
  if (kept > 0) std::memcpy(bytes, bytes_.get(), kept);
  bytes_.reset(bytes);
  size_ = size;
}

}  // namespace quendavor
