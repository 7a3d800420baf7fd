// The grey conversion's entry points, which run the word-parallel forms, and the plain forms that
// go one pixel at a time as the conversion is defined and that the others are checked against.
#include <cstddef>
#include <cstring>

#include <abic/common.h>
#include <abic/convert.h>
#include "../abic/image_coders.h"
#include "gray4_forms.h"

namespace {

// The Gray code v ^ (v >> 1) of each grey value, and the grey value of each Gray code.
constexpr uint8_t gray4_to_gray_code[16] = {0, 1, 3, 2, 6, 7, 5, 4, 12, 13, 15, 14, 10, 11, 9, 8};
// The inverse of the table above, so the two must change together: grey 5 has code 7, and entry 7
// here is 5 again.
constexpr uint8_t gray_code_to_gray4[16] = {0, 1, 3, 2, 7, 6, 4, 5, 15, 14, 12, 13, 8, 9, 11, 10};

}  // namespace

extern "C" {

void gray4_to_bilevel(const uint8_t* gray_input, uint8_t* bilevel_output, int32_t align,
                      int32_t width, int32_t height) {
  if (abic::fast_bmi_in_use()) {
    abic::gray4_to_bilevel_bmi(gray_input, bilevel_output, align, width, height);
  } else {
    abic::gray4_to_bilevel_baseline(gray_input, bilevel_output, align, width, height);
  }
}

void bilevel_to_gray4(const uint8_t* bilevel_input, uint8_t* gray_output, int32_t align,
                      int32_t width, int32_t height) {
  // Fixed to keep, so a caller's bytes between a row's last pixel byte and the pitch survive;
  // bilevel_to_gray4_rows lets the caller choose.
  abic::bilevel_to_gray4_rows(bilevel_input, gray_output, align, width, height,
                              abic::GreyRowTail::keep);
}

}  // extern "C"

namespace abic {

void bilevel_to_gray4_rows(const uint8_t* bilevel_input, uint8_t* gray_output, int32_t align,
                           int32_t width, int32_t height, GreyRowTail tail) {
  if (fast_bmi_in_use()) {
    bilevel_to_gray4_bmi(bilevel_input, gray_output, align, width, height, tail);
  } else {
    bilevel_to_gray4_baseline(bilevel_input, gray_output, align, width, height, tail);
  }
}

// The output is four bi-level planes stacked one after the other, 4 * b_pitch * height bytes, with
// plane 0 taking the top bit of each Gray code.
void gray4_to_bilevel_plain(const uint8_t* gray_input, uint8_t* bilevel_output, int32_t align,
                            int32_t width, int32_t height) {
  const int32_t b_pitch = byte_pitch(width, align);
  // Four bits a pixel, padded separately from the plane rows: width 10 with align 4 gives b_pitch
  // 4 and g_pitch 8.
  const int32_t g_pitch = byte_pitch(4 * width, align);
  const ptrdiff_t plane = static_cast<ptrdiff_t>(b_pitch) * height;
  // The loop below only ORs bits in, so zero bits and padding come from this clear. The test keeps
  // a negative height from becoming a huge size_t.
  if (plane > 0) std::memset(bilevel_output, 0, static_cast<size_t>(4 * plane));
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* g = gray_input + static_cast<ptrdiff_t>(r) * g_pitch;
    uint8_t* p0 = bilevel_output + static_cast<ptrdiff_t>(r) * b_pitch;
    uint8_t* p1 = p0 + plane;
    uint8_t* p2 = p1 + plane;
    uint8_t* p3 = p2 + plane;
    uint8_t mask = 0x80;
    for (int32_t x = 0; x < width; ++x) {
      // An even x reads the high nibble and stays on the byte; an odd x reads the low one and
      // moves on.
      const uint8_t nibble = (x & 1) ? (*g++ & 0x0F) : (*g >> 4);
      const uint8_t code = gray4_to_gray_code[nibble];
      // Grey 5 has code 7 (binary 0111), so it sets its bit in planes 1, 2 and 3 but not in plane
      // 0.
      if (code & 8) *p0 |= mask;
      if (code & 4) *p1 |= mask;
      if (code & 2) *p2 |= mask;
      if (code & 1) *p3 |= mask;
      mask = static_cast<uint8_t>(mask >> 1);
      // The mask runs out after every eighth pixel, when all four plane pointers step together.
      if (mask == 0) {
        mask = 0x80;
        ++p0, ++p1, ++p2, ++p3;
      }
    }
  }
}

void bilevel_to_gray4_plain(const uint8_t* bilevel_input, uint8_t* gray_output, int32_t align,
                            int32_t width, int32_t height) {
  const int32_t b_pitch = byte_pitch(width, align);
  const int32_t g_pitch = byte_pitch(4 * width, align);
  const ptrdiff_t plane = static_cast<ptrdiff_t>(b_pitch) * height;
  for (int32_t r = 0; r < height; ++r) {
    uint8_t* g = gray_output + static_cast<ptrdiff_t>(r) * g_pitch;
    const uint8_t* p0 = bilevel_input + static_cast<ptrdiff_t>(r) * b_pitch;
    const uint8_t* p1 = p0 + plane;
    const uint8_t* p2 = p1 + plane;
    const uint8_t* p3 = p2 + plane;
    uint8_t mask = 0x80;
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t code = static_cast<uint8_t>(((*p0 & mask) ? 8 : 0) | ((*p1 & mask) ? 4 : 0) |
                                                ((*p2 & mask) ? 2 : 0) | ((*p3 & mask) ? 1 : 0));
      const uint8_t value = gray_code_to_gray4[code];
      // The even pixel assigns the whole byte, so the output needs no clearing beforehand and an
      // odd width ends with a zero low nibble. The odd pixel can then OR its value in. Bytes after
      // the last pixel's are not touched.
      if (x & 1) {
        *g++ |= value;
      } else {
        *g = static_cast<uint8_t>(value << 4);
      }
      mask = static_cast<uint8_t>(mask >> 1);
      if (mask == 0) {
        mask = 0x80;
        ++p0, ++p1, ++p2, ++p3;
      }
    }
  }
}

}  // namespace abic
