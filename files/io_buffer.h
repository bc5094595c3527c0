// A buffer for the bytes of reads and writes, its first byte at the start of a memory page. A
// large block from malloc starts 16 bytes into a cache line, and reading a file into it (or
// writing it out) copies several times slower on some processors than into a buffer that
// starts a line: on the machine the benchmark ran on, 100 MB read in 40 ms instead of 10.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace quendavor {

class io_buffer {
 public:
  io_buffer() = default;
  explicit io_buffer(std::size_t size) { resize(size); }

  char* data() { return bytes_.get(); }
  const char* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  char& operator[](std::size_t i) { return bytes_.get()[i]; }
  const char& operator[](std::size_t i) const { return bytes_.get()[i]; }

  // Makes the buffer size bytes long, keeping the bytes it held up to that size; bytes added
  // are not set (nor touched: a large buffer's pages come as they are first written). Throws
  // std::bad_alloc when there is no memory for it.
  void resize(std::size_t size);

 private:
  struct release {
    void operator()(char* bytes) const { std::free(bytes); }
  };
  std::unique_ptr<char, release> bytes_;
  std::size_t size_ = 0;
};

}  // namespace quendavor
