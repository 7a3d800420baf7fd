#include "pitch.h"

#include <abic/common.h>

// The 32-bit face of the pitch formula: the same value as the formula in 32-bit arithmetic
// wherever that does not overflow (fits_byte_pitch), and no undefined overflow elsewhere.
extern "C" int32_t byte_pitch(int32_t width, int32_t align) {
  return static_cast<int32_t>(abic::pitch_formula(width, align));
}
