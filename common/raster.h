// Pixel access on bi-level rows, for the places that are not on the per-pixel path.
#ifndef ABIC_COMMON_RASTER_H
#define ABIC_COMMON_RASTER_H

#include <cstdint>

namespace abic {

inline int32_t row_bytes(int32_t width) {
  return (width + 7) / 8;
}

inline uint32_t pixel(const uint8_t* row, int32_t x) {
  return (row[x >> 3] >> (7 - (x & 7))) & 1u;
}

}  // namespace abic

#endif
