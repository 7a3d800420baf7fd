// Word-at-a-time access to bi-level rows for the fast coders: single pixels, runs of equal pixels
// and runs of set pixels written at once. Reads never go past a row's byte count.
#ifndef ABIC_ABIC_ROW_BITS_H
#define ABIC_ABIC_ROW_BITS_H

#include <bit>
#include <cstdint>
#include <cstring>

namespace abic::row_bits {

inline uint32_t pixel(const uint8_t* row, int32_t x) {
  return (static_cast<uint32_t>(row[x >> 3]) >> (7 - (x & 7))) & 1u;
}

// Eight bytes from byte index `at` as one big-endian word; bytes at or past `nbytes` read as 0.
inline uint64_t load_be64(const uint8_t* row, int32_t nbytes, int32_t at) {
  uint64_t w = 0;
  if (at + 8 <= nbytes) {
    std::memcpy(&w, row + at, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w;
  }
  for (int32_t i = 0; i < 8; ++i) {
    w <<= 8;
    if (at + i < nbytes) w |= row[at + i];
  }
  return w;
}

// Number of pixels equal to `value` (0 or 1) from pixel `start` on, at most `limit`. The pixels
// start .. start + limit - 1 must lie within the row's `nbytes` bytes; bits after them may hold
// anything. A missing row (nullptr) counts as all zero.
inline int32_t run_length(const uint8_t* row, int32_t nbytes, int32_t start, int32_t limit,
                          uint32_t value) {
  if (limit <= 0) return 0;
  if (row == nullptr) return value == 0 ? limit : 0;
  const uint64_t flip = value ? ~uint64_t{0} : 0;
  // The word of 64 pixels from the byte that holds pixel start, with the pixels before start
  // counted as matching.
  int32_t at = start >> 3;
  const int lead = start & 7;
  uint64_t w = (load_be64(row, nbytes, at) ^ flip) & (~uint64_t{0} >> lead);
  int32_t n = -lead;
  // Then whole words, compared as they lie in memory: a word of matching pixels is all 0 or all
  // 1 in any byte order.
  while (w == 0) {
    n += 64;
    at += 8;
    if (n >= limit) return limit;
    if (at + 8 > nbytes) {
      w = load_be64(row, nbytes, at) ^ flip;
      if (w == 0) return limit;
      break;
    }
    uint64_t raw;
    std::memcpy(&raw, row + at, 8);
    if (raw != flip) {
      if constexpr (std::endian::native == std::endian::little) raw = __builtin_bswap64(raw);
      w = raw ^ flip;
    }
  }
  n += std::countl_zero(w);
  return n < limit ? n : limit;
}

// ORs a big-endian word into the 8 bytes of a row from byte `at`.
inline void or_be64(uint8_t* row, int32_t at, uint64_t bits) {
  uint64_t w;
  std::memcpy(&w, row + at, 8);
  if constexpr (std::endian::native == std::endian::little) bits = __builtin_bswap64(bits);
  w |= bits;
  std::memcpy(row + at, &w, 8);
}

// Sets pixels x .. x + count - 1 of a row of `nbytes` bytes (ORs them in; other bits are kept).
inline void set_run(uint8_t* row, int32_t nbytes, int32_t x, int32_t count) {
  if (count <= 0) return;
  const int32_t end = x + count;
  uint8_t* p = row + (x >> 3);
  const int32_t first_bits = 8 - (x & 7);
  if (count <= 64 - (x & 7) && (x >> 3) + 8 <= nbytes) {
    // Within one word: a single read and write, whatever the length.
    or_be64(row, x >> 3, (~uint64_t{0} >> (64 - count)) << (64 - (x & 7) - count));
    return;
  }
  if (count <= first_bits) {
    const uint32_t mask = (0xFFu >> (x & 7)) & ~(0xFFu >> (x & 7) >> count);
    *p |= static_cast<uint8_t>(mask);
    return;
  }
  *p++ |= static_cast<uint8_t>(0xFFu >> (x & 7));
  x += first_bits;
  const int32_t full = (end - x) >> 3;
  std::memset(p, 0xFF, static_cast<size_t>(full));
  p += full;
  const int32_t rest = (end - x) & 7;
  if (rest) *p |= static_cast<uint8_t>(0xFFu << (8 - rest));
}

// ORs `count` pixels (1 to 57) into a row of `nbytes` bytes from pixel x on; `value` holds them
// in its low bits, the first pixel in bit count - 1. Bits other than those pixels are kept.
inline void or_bits(uint8_t* row, int32_t nbytes, int32_t x, int32_t count, uint64_t value) {
  if (value == 0) return;
  const uint64_t aligned = (value << (64 - count)) >> (x & 7);
  if ((x >> 3) + 8 <= nbytes) {
    or_be64(row, x >> 3, aligned);
    return;
  }
  uint8_t* p = row + (x >> 3);
  const int32_t bytes = ((x & 7) + count + 7) >> 3;
  for (int32_t i = 0; i < bytes; ++i) p[i] |= static_cast<uint8_t>(aligned >> (56 - 8 * i));
}

}  // namespace abic::row_bits

#endif
