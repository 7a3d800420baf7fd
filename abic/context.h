// The ABIC context model shared by the line coder and the line decoder.
#ifndef ABIC_ABIC_CONTEXT_H
#define ABIC_ABIC_CONTEXT_H

#include <cstdint>

namespace abic {

// Next running context after a pixel of value b, with lookahead pixel la entering at bit 2. Every
// loop that walks the template updates its context through this.
[[gnu::always_inline]] inline uint32_t next_context(uint32_t c, uint32_t la, uint32_t b) {
  return ((c & 0x3Du) << 1) | (la << 2) | b;
}

// The lookahead of the template walked pixel by pixel, for rows of width 3 or more: the pixel that
// enters the context after pixel x is pixel x + 3 of the row above, and after the last three
// pixels of a row the template wraps to the row's own first pixels (0, 1, 2). The walk starts on
// pixel 2 of the row above, the lookahead already in the context of pixel 0.
class Lookahead {
 public:
  // A null row above reads as all 0 until the walk first wraps, at pixel width - 3 of a row; the
  // image decoder starts so on its row 0 (and on rows narrower than 3 it never wraps).
  explicit Lookahead(const uint8_t* row_above) : at_(row_above) {}

  // Steps past pixel x of `row`, `width` pixels wide, and gives the lookahead pixel of the next
  // context.
  uint32_t after(int32_t x, int32_t width, const uint8_t* row) {
    if (x == width - 3) {
      at_ = row;
      mask_ = 0x80;
    } else if (at_ != nullptr) {
      mask_ >>= 1;
      if (mask_ == 0) {
        mask_ = 0x80;
        ++at_;
      }
    }
    return at_ != nullptr && (*at_ & mask_) != 0 ? 1u : 0u;
  }

 private:
  const uint8_t* at_;
  uint32_t mask_ = 0x20;
};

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

// Context of a row's first pixel for width >= 3: the template at x = 0 with its wrap-around. A
// NULL row above reads as white.
inline uint32_t start_of_row_context(const uint8_t* prev_line, const uint8_t* prev2_line,
                                     int32_t width) {
  const uint32_t above2 = prev2_line != nullptr ? last_two_pixels(prev2_line, width) << 5 : 0u;
  const uint32_t above =
      prev_line != nullptr ? ((prev_line[0] >> 3) & 0x1Cu) | last_two_pixels(prev_line, width) : 0u;
  return above2 | above;
}

// Context of a row's first pixel for widths 1 and 2: the two pixels before it in raster order. A
// NULL row above reads as white.
inline uint32_t narrow_start_context(const uint8_t* prev_line, const uint8_t* prev2_line,
                                     int32_t width) {
  const uint32_t p = prev_line != nullptr ? prev_line[0] : 0u;
  const uint32_t p2 = prev2_line != nullptr ? prev2_line[0] : 0u;
  if (width == 2) return (p >> 6) & 3u;
  return ((p2 >> 7) << 1) | (p >> 7);
}

// Next context at widths 1 and 2: the pixel just coded moves to bit 1, the new one enters bit 0.
inline uint32_t next_narrow_context(uint32_t c, uint32_t b) {
  return ((c & 1u) << 1) | b;
}

}  // namespace abic

#endif
