// The word-parallel grey conversion: sixteen pixels, eight grey bytes, are one 64-bit word read
// big-endian, so that pixel 0 is its top nibble. The Gray code of every nibble is taken at once,
// and the word's bits are regrouped so that its four 16-bit parts are the pixels' bits in
// planes 0 to 3; the merge runs the same steps backwards. A row's last pixels that do not fill a
// word go through the same steps in a word of their own with the pixels past the width cleared.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include <abic/common.h>
#include "../abic/image_coders.h"
#include "gray4_forms.h"

#if ABIC_FAST_BMI
#include <immintrin.h>
#endif

namespace abic {
namespace {

// The four plane parts of sixteen pixels: bit 15 of part k is pixel 0's bit in plane k.
struct PlaneParts {
  uint32_t part[4];
};

inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

inline void store_be64(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
}

inline uint32_t load_be32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}

inline void store_be32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(p, &v, sizeof v);
}

inline uint32_t load_be16(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

inline void store_be16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Each nibble's value v to its Gray code v ^ (v >> 1), and back by the prefix XOR
// g ^ (g >> 1) ^ (g >> 2) ^ (g >> 3); the masks keep every shift inside its nibble.
inline uint64_t to_gray_code(uint64_t v) {
  return v ^ ((v >> 1) & 0x7777777777777777u);
}

inline uint64_t from_gray_code(uint64_t g) {
  g ^= (g >> 1) & 0x7777777777777777u;
  g ^= (g >> 2) & 0x3333333333333333u;
  return g;
}

// Exchanges the bits under `mask` with those `shift` places above them.
inline uint64_t delta_swap(uint64_t x, uint64_t mask, int shift) {
  const uint64_t t = (x ^ (x >> shift)) & mask;
  return x ^ t ^ (t << shift);
}

// The baseline form: a bit-matrix transposition. Read as four 16-bit lanes of four nibbles, the
// first two steps transpose the 4 x 4 bit matrix in each lane (a nibble's bits spread over the
// lane's four nibbles), the last two the 4 x 4 matrix of nibbles across the lanes. Both are their
// own inverses, so the merge does them in the other order.
struct Transposed {
  static PlaneParts split(uint64_t codes) {
    uint64_t x = delta_swap(codes, 0x0A0A0A0A0A0A0A0Au, 3);
    x = delta_swap(x, 0x00CC00CC00CC00CCu, 6);
    x = delta_swap(x, 0x0000F0F00000F0F0u, 12);
    x = delta_swap(x, 0x00000000FF00FF00u, 24);
    return {{static_cast<uint32_t>(x >> 48), static_cast<uint32_t>(x >> 32) & 0xFFFF,
             static_cast<uint32_t>(x >> 16) & 0xFFFF, static_cast<uint32_t>(x) & 0xFFFF}};
  }

  static uint64_t merge(const PlaneParts& p) {
    uint64_t x = static_cast<uint64_t>(p.part[0]) << 48 | static_cast<uint64_t>(p.part[1]) << 32 |
                 static_cast<uint64_t>(p.part[2]) << 16 | p.part[3];
    x = delta_swap(x, 0x0000F0F00000F0F0u, 12);
    x = delta_swap(x, 0x00000000FF00FF00u, 24);
    x = delta_swap(x, 0x0A0A0A0A0A0A0A0Au, 3);
    return delta_swap(x, 0x00CC00CC00CC00CCu, 6);
  }
};

#if ABIC_FAST_BMI
// The BMI2 form: each plane's bits gathered from, and scattered back to, their nibble positions.
// Bit 3 - k of every nibble: the bits of plane k.
constexpr uint64_t kPlaneBits[4] = {0x8888888888888888u, 0x4444444444444444u, 0x2222222222222222u,
                                    0x1111111111111111u};

struct Gathered {
  ABIC_TARGET_BMI static PlaneParts split(uint64_t codes) {
    return {{static_cast<uint32_t>(_pext_u64(codes, kPlaneBits[0])),
             static_cast<uint32_t>(_pext_u64(codes, kPlaneBits[1])),
             static_cast<uint32_t>(_pext_u64(codes, kPlaneBits[2])),
             static_cast<uint32_t>(_pext_u64(codes, kPlaneBits[3]))}};
  }

  ABIC_TARGET_BMI static uint64_t merge(const PlaneParts& p) {
    return _pdep_u64(p.part[0], kPlaneBits[0]) | _pdep_u64(p.part[1], kPlaneBits[1]) |
           _pdep_u64(p.part[2], kPlaneBits[2]) | _pdep_u64(p.part[3], kPlaneBits[3]);
  }
};
#endif

// The rows of one conversion. Sizes are those of gray4_to_bilevel; a row holds `words` whole
// words and `rest` (0..15) pixels after them.
struct RowShape {
  int32_t b_pitch;
  int32_t g_pitch;
  ptrdiff_t plane;
  int32_t words;
  int32_t rest;
  uint64_t rest_mask;  // the nibbles of the rest pixels in their word

  RowShape(int32_t align, int32_t width, int32_t height)
      : b_pitch(byte_pitch(width, align)),
        g_pitch(byte_pitch(4 * width, align)),
        plane(static_cast<ptrdiff_t>(b_pitch) * height),
        words(width / 16),
        rest(width % 16),
        rest_mask(rest > 0 ? ~uint64_t{0} << (64 - 4 * rest) : 0) {}
};

// Inlined into each build below (they are flattened), so that the BMI kernels end up inside a
// function compiled for BMI2.
template <class Bits>
inline void split_image(const uint8_t* gray_input, uint8_t* bilevel_output, int32_t align,
                        int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  const RowShape s(align, width, height);
  // Each plane row: 2 bytes a word, the rest pixels' bytes (at most 2, and no further than the
  // row's end), then pad bytes of 0 up to the pitch.
  const int32_t whole = 2 * s.words;
  const int32_t rest_out = s.rest > 0 ? std::min(2, s.b_pitch - whole) : 0;
  const int32_t pad = s.b_pitch - whole - rest_out;
  const int32_t rest_in = (s.rest + 1) / 2;  // grey bytes of the rest pixels
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* g = gray_input + static_cast<ptrdiff_t>(r) * s.g_pitch;
    uint8_t* out[4];
    out[0] = bilevel_output + static_cast<ptrdiff_t>(r) * s.b_pitch;
    for (int k = 1; k < 4; ++k) out[k] = out[k - 1] + s.plane;
    // Two words at a time, so that each plane takes one 4-byte store.
    int32_t i = 0;
    for (; i + 2 <= s.words; i += 2) {
      const PlaneParts a = Bits::split(to_gray_code(load_be64(g + 8 * i)));
      const PlaneParts b = Bits::split(to_gray_code(load_be64(g + 8 * i + 8)));
      for (int k = 0; k < 4; ++k) store_be32(out[k] + 2 * i, a.part[k] << 16 | b.part[k]);
    }
    if (i < s.words) {
      const PlaneParts p = Bits::split(to_gray_code(load_be64(g + 8 * i)));
      for (int k = 0; k < 4; ++k) store_be16(out[k] + 2 * i, p.part[k]);
    }
    if (rest_out > 0) {
      uint8_t last[8] = {};
      std::memcpy(last, g + 8 * s.words, static_cast<size_t>(rest_in));
      const PlaneParts p = Bits::split(to_gray_code(load_be64(last) & s.rest_mask));
      for (int k = 0; k < 4; ++k) {
        uint8_t two[2];
        store_be16(two, p.part[k]);
        std::memcpy(out[k] + whole, two, static_cast<size_t>(rest_out));
      }
    }
    if (pad > 0) {
      for (int k = 0; k < 4; ++k) {
        std::memset(out[k] + whole + rest_out, 0, static_cast<size_t>(pad));
      }
    }
  }
}

template <class Bits>
inline void merge_image(const uint8_t* bilevel_input, uint8_t* gray_output, int32_t align,
                        int32_t width, int32_t height, GreyRowTail tail) {
  if (width <= 0 || height <= 0) return;
  const RowShape s(align, width, height);
  const int32_t used = (width + 1) / 2;      // grey bytes that hold pixels
  const int32_t rest_in = (s.rest + 7) / 8;  // plane bytes of the rest pixels
  const int32_t rest_out = (s.rest + 1) / 2;
  const int32_t clear = tail == GreyRowTail::clear ? s.g_pitch - used : 0;
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* in[4];
    in[0] = bilevel_input + static_cast<ptrdiff_t>(r) * s.b_pitch;
    for (int k = 1; k < 4; ++k) in[k] = in[k - 1] + s.plane;
    uint8_t* g = gray_output + static_cast<ptrdiff_t>(r) * s.g_pitch;
    // Two words at a time, so that each plane takes one 4-byte load.
    int32_t i = 0;
    for (; i + 2 <= s.words; i += 2) {
      PlaneParts a;
      PlaneParts b;
      for (int k = 0; k < 4; ++k) {
        const uint32_t both = load_be32(in[k] + 2 * i);
        a.part[k] = both >> 16;
        b.part[k] = both & 0xFFFF;
      }
      store_be64(g + 8 * i, from_gray_code(Bits::merge(a)));
      store_be64(g + 8 * i + 8, from_gray_code(Bits::merge(b)));
    }
    if (i < s.words) {
      PlaneParts p;
      for (int k = 0; k < 4; ++k) p.part[k] = load_be16(in[k] + 2 * i);
      store_be64(g + 8 * i, from_gray_code(Bits::merge(p)));
    }
    if (s.rest > 0) {
      PlaneParts p;
      for (int k = 0; k < 4; ++k) {
        uint8_t two[2] = {};
        std::memcpy(two, in[k] + 2 * s.words, static_cast<size_t>(rest_in));
        p.part[k] = load_be16(two);
      }
      // Pad bits of the planes are not pixels: their nibbles are cleared, which also gives the
      // 0 low nibble after an odd width's last pixel.
      uint8_t last[8];
      store_be64(last, from_gray_code(Bits::merge(p)) & s.rest_mask);
      std::memcpy(g + 8 * s.words, last, static_cast<size_t>(rest_out));
    }
    if (clear > 0) std::memset(g + used, 0, static_cast<size_t>(clear));
  }
}

}  // namespace

[[gnu::flatten]] void gray4_to_bilevel_baseline(const uint8_t* gray_input, uint8_t* bilevel_output,
                                                int32_t align, int32_t width, int32_t height) {
  split_image<Transposed>(gray_input, bilevel_output, align, width, height);
}

[[gnu::flatten]] void bilevel_to_gray4_baseline(const uint8_t* bilevel_input, uint8_t* gray_output,
                                                int32_t align, int32_t width, int32_t height,
                                                GreyRowTail tail) {
  merge_image<Transposed>(bilevel_input, gray_output, align, width, height, tail);
}

#if ABIC_FAST_BMI
[[gnu::flatten]] ABIC_TARGET_BMI void gray4_to_bilevel_bmi(const uint8_t* gray_input,
                                                           uint8_t* bilevel_output, int32_t align,
                                                           int32_t width, int32_t height) {
  split_image<Gathered>(gray_input, bilevel_output, align, width, height);
}

[[gnu::flatten]] ABIC_TARGET_BMI void bilevel_to_gray4_bmi(const uint8_t* bilevel_input,
                                                           uint8_t* gray_output, int32_t align,
                                                           int32_t width, int32_t height,
                                                           GreyRowTail tail) {
  merge_image<Gathered>(bilevel_input, gray_output, align, width, height, tail);
}
#else
void gray4_to_bilevel_bmi(const uint8_t* gray_input, uint8_t* bilevel_output, int32_t align,
                          int32_t width, int32_t height) {
  gray4_to_bilevel_baseline(gray_input, bilevel_output, align, width, height);
}

void bilevel_to_gray4_bmi(const uint8_t* bilevel_input, uint8_t* gray_output, int32_t align,
                          int32_t width, int32_t height, GreyRowTail tail) {
  bilevel_to_gray4_baseline(bilevel_input, gray_output, align, width, height, tail);
}
#endif

}  // namespace abic
