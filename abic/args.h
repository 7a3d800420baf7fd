// The argument checks that the whole-image coding calls make before they read or write anything.
#ifndef ABIC_ABIC_ARGS_H
#define ABIC_ABIC_ARGS_H

#include <cstdint>

#include "../common/pitch.h"

namespace abic {

// True when a raster of `height` rows of `width` pixels at alignment `align` can be coded:
// align >= 1, byte_pitch's arithmetic (8 * align, width + 8 * align - 1) within int32_t, and a
// raster address whenever there are pixels. A width or height of 0 or less is fine: nothing is
// coded.
inline bool raster_args_ok(const uint8_t* raster, int32_t align, int32_t width, int32_t height) {
  if (!fits_byte_pitch(width > 0 ? width : 0, align)) return false;
  return raster != nullptr || width <= 0 || height <= 0;
}

// True for a code string of `length` bytes at `data`: no negative length, no NULL with bytes.
// The checked decode and the height probe, which tell how data ends, take no other.
inline bool data_args_ok(const uint8_t* data, int32_t length) {
  return length >= 0 && (data != nullptr || length == 0);
}

// True for a buffer that a byte string can be set up over: no NULL with bytes to read or write.
// A negative length or capacity is one: the byte string takes it as it stands, holding no byte
// to read and no room to write, as a length of 0 does.
inline bool byte_string_args_ok(const uint8_t* buffer, int32_t length) {
  return buffer != nullptr || length <= 0;
}

}  // namespace abic

#endif
