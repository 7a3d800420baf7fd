// Row pitch in 64-bit arithmetic, checked: the one formula behind byte_pitch and every size of a
// row or raster that the library, plug-in, framework stand-in and tool compute from outside
// values. Header only, so that the framework stand-in and the tool's image readers use it without
// linking the library.
#ifndef ABIC_COMMON_PITCH_H
#define ABIC_COMMON_PITCH_H

#include <cstdint>

namespace abic {

// The largest bit count and alignment row_pitch takes: far beyond any 32-bit width times depth,
// and small enough that bits + 8 * align - 1 cannot wrap in 64 bits.
inline constexpr int64_t kMaxPitchOperand = int64_t{1} << 56;

// The pitch formula itself, ((bits + 8 * align - 1) / (8 * align)) * align with the division
// truncating toward zero, in 64 bits. align must not be 0; for 32-bit operands nothing wraps.
constexpr int64_t pitch_formula(int64_t bits, int64_t align) noexcept {
  const int64_t step = 8 * align;
  return (bits + step - 1) / step * align;
}

// Row pitch in bytes of a row of `bits` bits aligned to `align` bytes, or -1 when there is no
// such row: bits < 0, align < 1, or an operand above kMaxPitchOperand.
constexpr int64_t row_pitch(int64_t bits, int64_t align) noexcept {
  if (bits < 0 || align < 1 || bits > kMaxPitchOperand || align > kMaxPitchOperand) return -1;
  return pitch_formula(bits, align);
}

// True when byte_pitch(bits, align) computes without overflow in its signed 32-bit arithmetic:
// bits >= 0, align >= 1, and 8 * align and bits + 8 * align - 1 within int32_t. Then byte_pitch
// equals row_pitch.
constexpr bool fits_byte_pitch(int64_t bits, int64_t align) noexcept {
  constexpr int64_t kMax = INT32_MAX;
  return bits >= 0 && align >= 1 && align <= kMax / 8 && bits + 8 * align - 1 <= kMax;
}

}  // namespace abic

#endif
