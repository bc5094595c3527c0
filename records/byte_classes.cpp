/*
 * Marks which bytes of a text are blanks, controls from tab to CR, digits, or one of '-', '.' and
 * '/', as one bit per byte in 64-bit words. Each class has its own run of words, stride apart, and
 * byte n is bit n % 64 of word n / 64 in each run. byte_classes owns such words: reserve must make
 * room before classify fills them through classify_bytes, which also serves words held elsewhere.
 * The instruction set chooses AVX2 or the plainer way, with the same masks from both. A range must
 * start at a multiple of 64.
 */
#include "records/byte_classes.h"

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "records/number_grammar.h"

namespace quendavor {
namespace {

using u64 = std::uint64_t;

// One word per class for a single group: bit i stands for byte i.
struct group_masks {
  u64 bits[byte_classes::kinds];
};

#if !defined(__x86_64__)

// The classes of 64 bytes at p, byte by byte.
group_masks classify_plainly(const char* p) {
  group_masks g{};
  for (unsigned i = 0; i < 64; ++i) {
    char c = p[i];
    // The one is 64 bits wide because a plain int could not be shifted as far as 63.
    u64 bit = u64{1} << i;
    if (c == ' ') g.bits[byte_classes::blank] |= bit;
    if (c >= '\t' && c <= '\r') g.bits[byte_classes::control] |= bit;
    if (is_digit(c)) g.bits[byte_classes::digit] |= bit;
    if (c == '-' || c == '.' || c == '/') g.bits[byte_classes::mark] |= bit;
  }
  return g;
}

#else

// Bytes from low to low + count - 1 ('-', '.' and '/' are 0x2d to 0x2f): moved so the range
// starts at -128, one signed comparison tells them.
__m128i in_range(__m128i x, char low, char count) {
  // For '-' and count 3, 83 is added modulo 256: '-' becomes -128 and '/' -126, both below the
  // limit -125. '0' becomes -125 and ',' 127, so both fall outside.
  __m128i moved = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(-128 - low)));
  return _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(-128 + count)), moved);
}

// Four loads of 16 bytes make up the group, each giving 16 bits moved to its place: byte 35 is bit
// 3 of part 2, so bit 35.
group_masks classify_sse2(const char* p) {
  group_masks g{};
  for (unsigned part = 0; part < 4; ++part) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
    auto bits = [&](__m128i yes) {
      return static_cast<u64>(static_cast<unsigned>(_mm_movemask_epi8(yes))) << (16 * part);
    };
    g.bits[byte_classes::blank] |= bits(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')));
    g.bits[byte_classes::control] |= bits(in_range(x, '\t', 5));
    g.bits[byte_classes::digit] |= bits(in_range(x, '0', 10));
    g.bits[byte_classes::mark] |= bits(in_range(x, '-', 3));
  }
  return g;
}

// Lets the marked functions use AVX2 while the rest of the file is built for the base processor.
// They may run only where the processor has it.
#define QUENDAVOR_AVX2 __attribute__((target("avx2")))

// Bytes from low to low + count - 1, as in_range.
QUENDAVOR_AVX2 inline __m256i in_range_avx2(__m256i x, char low, char count) {
  __m256i moved = _mm256_add_epi8(x, _mm256_set1_epi8(static_cast<char>(-128 - low)));
  return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-128 + count)), moved);
}

// Stores the top bits of the 32 bytes of low and of high as the two halves of a mask's word.
QUENDAVOR_AVX2 inline void put_bits(u64* word, __m256i low, __m256i high) {
  auto halves = reinterpret_cast<unsigned char*>(word);
  auto low_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(low));
  auto high_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(high));
  // The low half goes first in memory, which is right because x86 is little-endian.
  std::memcpy(halves, &low_bits, sizeof low_bits);
  std::memcpy(halves + 4, &high_bits, sizeof high_bits);
}

// Writes straight into the caller's words, each one whole, so old bits need no clearing first.
QUENDAVOR_AVX2 inline void classify_avx2(const char* p, u64* words, std::size_t stride,
                                         std::size_t word) {
  __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  __m256i blank = _mm256_set1_epi8(' ');
  put_bits(words + byte_classes::blank * stride + word, _mm256_cmpeq_epi8(low, blank),
           _mm256_cmpeq_epi8(high, blank));
  put_bits(words + byte_classes::control * stride + word, in_range_avx2(low, '\t', 5),
           in_range_avx2(high, '\t', 5));
  put_bits(words + byte_classes::digit * stride + word, in_range_avx2(low, '0', 10),
           in_range_avx2(high, '0', 10));
  put_bits(words + byte_classes::mark * stride + word, in_range_avx2(low, '-', 3),
           in_range_avx2(high, '-', 3));
}

#endif

// Classifies bytes[from, to) 64 at a time into the masks at words, stride words apart; the
// last group, if short, from a copy padded with zeros (no class).
template <typename Classify>
inline __attribute__((always_inline)) void classify_range(const char* bytes, std::size_t from,
                                                          std::size_t to, u64* words,
                                                          std::size_t stride, Classify classify) {
  // With to = 150 the groups start at 0, 64 and 128, and the last copies 22 bytes. The copy keeps
  // the load from reading past the end of the text.
  for (std::size_t at = from; at < to; at += 64) {
    group_masks g;
    if (to - at >= 64) {
      g = classify(bytes + at);
    } else {
      char last[64] = {};
      std::memcpy(last, bytes + at, to - at);
      g = classify(last);
    }
    for (std::size_t k = 0; k < byte_classes::kinds; ++k) words[k * stride + at / 64] = g.bits[k];
  }
}

void classify_range_sse2(const char* bytes, std::size_t from, std::size_t to, u64* words,
                         std::size_t stride) {
#if defined(__x86_64__)
  classify_range(bytes, from, to, words, stride, classify_sse2);
#else
  classify_range(bytes, from, to, words, stride, classify_plainly);
#endif
}

#if defined(__x86_64__)
QUENDAVOR_AVX2 void classify_range_avx2(const char* bytes, std::size_t from, std::size_t to,
                                        u64* words, std::size_t stride) {
  std::size_t at = from;
  // Whole groups are read in place; a range ending on a multiple of 64, or an empty one, leaves no
  // tail.
  for (; at + 64 <= to; at += 64) classify_avx2(bytes + at, words, stride, at / 64);
  if (at < to) {
    char last[64] = {};
    std::memcpy(last, bytes + at, to - at);
    classify_avx2(last, words, stride, at / 64);
  }
}
#endif

}  // namespace

// A size of 100 needs 2 words per class and gets 4: the two spare ones start as zeros. Growing
// drops the old masks without copying them, so the text must be classified again from its start.
// When there is room already, the old bits stay.
void byte_classes::reserve(std::size_t size) {
  std::size_t stride = (size + 63) / 64 + 2;
  if (stride <= stride_) return;
  auto* words = static_cast<u64*>(std::calloc(kinds * stride, sizeof(u64)));
  // Thrown before words_ and stride_ change, so the object keeps its old room.
  if (words == nullptr) throw std::bad_alloc();
  words_.reset(words);
  stride_ = stride;
}

// Nothing checks to against the room: reserve must have been called for at least that size.
void byte_classes::classify(const char* bytes, std::size_t from, std::size_t to,
                            instruction_set set) {
  classify_bytes(bytes, from, to, set, words_.get(), stride_);
}

// words must hold stride words for each class, and stride must cover the last group of the range.
void classify_bytes(const char* bytes, std::size_t from, std::size_t to, instruction_set set,
                    u64* words, std::size_t stride) {
#if defined(__x86_64__)
  if (set == instruction_set::avx2) {
    classify_range_avx2(bytes, from, to, words, stride);
    return;
  }
#endif
  (void)set;
  classify_range_sse2(bytes, from, to, words, stride);
}

}  // namespace quendavor
