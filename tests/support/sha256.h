/* SHA-256 for the tests, in C that also compiles as C++: enough to pin code strings by their
 * digests without a cryptographic library. One call digests a whole buffer; sha256_hex gives the
 * 64 lower-case hex digits that the tables hold. */
#ifndef ABIC_TESTS_SUPPORT_SHA256_H
#define ABIC_TESTS_SUPPORT_SHA256_H

#include <stddef.h>
#include <stdint.h>

static inline uint32_t abic_sha256_rotr(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

/* One 64-byte block into the state h. */
static inline void abic_sha256_block(uint32_t h[8], const uint8_t* p) {
  static const uint32_t k[64] = {
      0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
      0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu,
      0x9bdc06a7u, 0xc19bf174u, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu,
      0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
      0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu,
      0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u, 0xa2bfe8a1u, 0xa81a664bu,
      0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u, 0x19a4c116u,
      0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
      0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u,
      0xc67178f2u};
  uint32_t w[64];
  uint32_t a, b, c, d, e, f, g, hh;
  int i;
  for (i = 0; i < 16; ++i) {
    w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 | (uint32_t)p[4 * i + 2] << 8 |
           (uint32_t)p[4 * i + 3];
  }
  for (i = 16; i < 64; ++i) {
    const uint32_t s0 =
        abic_sha256_rotr(w[i - 15], 7) ^ abic_sha256_rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 =
        abic_sha256_rotr(w[i - 2], 17) ^ abic_sha256_rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  for (i = 0; i < 64; ++i) {
    const uint32_t s1 = abic_sha256_rotr(e, 6) ^ abic_sha256_rotr(e, 11) ^ abic_sha256_rotr(e, 25);
    const uint32_t ch = (e & f) ^ (~e & g);
    const uint32_t t1 = hh + s1 + ch + k[i] + w[i];
    const uint32_t s0 = abic_sha256_rotr(a, 2) ^ abic_sha256_rotr(a, 13) ^ abic_sha256_rotr(a, 22);
    const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    const uint32_t t2 = s0 + maj;
    hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
}

/* The digest of `size` bytes at `data` (data may be NULL when size is 0) as 64 hex digits and a
 * terminating NUL in `hex`. */
static inline void sha256_hex(const uint8_t* data, size_t size, char hex[65]) {
  static const char digits[] = "0123456789abcdef";
  uint32_t h[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                   0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
  uint8_t tail[128] = {0};
  const size_t whole = size / 64;
  const size_t rest = size % 64;
  const uint64_t bits = (uint64_t)size * 8u;
  size_t i;
  size_t tail_size;
  for (i = 0; i < whole; ++i) abic_sha256_block(h, data + 64 * i);
  for (i = 0; i < rest; ++i) tail[i] = data[64 * whole + i];
  tail[rest] = 0x80;
  tail_size = rest < 56 ? 64 : 128;
  for (i = 0; i < 8; ++i) tail[tail_size - 1 - i] = (uint8_t)(bits >> (8 * i));
  abic_sha256_block(h, tail);
  if (tail_size == 128) abic_sha256_block(h, tail + 64);
  for (i = 0; i < 32; ++i) {
    const uint8_t byte = (uint8_t)(h[i / 4] >> (24 - 8 * (i % 4)));
    hex[2 * i] = digits[byte >> 4];
    hex[2 * i + 1] = digits[byte & 15];
  }
  hex[64] = '\0';
}

#endif
