// The ABIC context model shared by the line coder and the line decoder.
#ifndef ABIC_ABIC_CONTEXT_H
#define ABIC_ABIC_CONTEXT_H

#include <cstdint>

namespace abic {

// Next running context after a pixel of value b, with lookahead pixel la entering at bit 2.
inline uint32_t next_context(uint32_t c, uint32_t la, uint32_t b) {
  return ((c & 0x3Du) << 1) | (la << 2) | b;
}

// Pixels width - 2 and width - 1 of a row as a two-bit value (width - 2 in bit 1), taken from the
// row's last byte with a shift chosen by width mod 8. Needs width >= 2.
inline uint32_t last_two_pixels(const uint8_t* row, int32_t width) {
  const int32_t last = (width + 7) / 8 - 1;
  switch (width & 7) {
    case 0:
      return row[last] & 3u;
    case 1:
      // The last byte holds only pixel width - 1; pixel width - 2 ends the byte before.
      return ((row[last - 1] & 1u) << 1) | (row[last] >> 7);
    case 2:
      return row[last] >> 6;
    case 3:
      return (row[last] >> 5) & 3u;
    default:
      return (row[last] >> (8 - (width & 7))) & 3u;
  }
}

// Context of a row's first pixel for width >= 3: the template at x = 0 with its wrap-around.
inline uint32_t start_of_row_context(const uint8_t* prev_line, const uint8_t* prev2_line,
                                     int32_t width) {
  return (last_two_pixels(prev2_line, width) << 5) | ((prev_line[0] >> 3) & 0x1Cu) |
         last_two_pixels(prev_line, width);
}

// Context of a row's first pixel for widths 1 and 2: the two pixels before it in raster order.
inline uint32_t narrow_start_context(const uint8_t* prev_line, const uint8_t* prev2_line,
                                     int32_t width) {
  if (width == 2) return ((prev_line[0] >> 6) & 3u);
  return ((prev2_line[0] >> 7) << 1) | (prev_line[0] >> 7);
}

// Next context at widths 1 and 2: the pixel just coded moves to bit 1, the new one enters bit 0.
inline uint32_t next_narrow_context(uint32_t c, uint32_t b) {
  return ((c & 1u) << 1) | b;
}

}  // namespace abic

#endif
