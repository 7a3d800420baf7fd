// The forms of the grey conversion inside the library: the word-parallel forms that
// gray4_to_bilevel and bilevel_to_gray4 use, and the plain pixel-at-a-time forms they must always
// agree with byte for byte.
#ifndef ABIC_CONVERT_GRAY4_FORMS_H
#define ABIC_CONVERT_GRAY4_FORMS_H

#include <cstdint>

namespace abic {

// What the merge writes after each grey row's last pixel byte, up to the row pitch.
enum class GreyRowTail {
  keep,   // leaves those bytes as they were (bilevel_to_gray4)
  clear,  // sets them to 0, so that the whole raster is defined (the decode entry point)
};

// One pixel at a time, as the conversion is defined: a table lookup and four mask operations a
// pixel. Same arguments and outputs as gray4_to_bilevel / bilevel_to_gray4.
void gray4_to_bilevel_plain(const uint8_t* gray_input, uint8_t* bilevel_output, int32_t align,
                            int32_t width, int32_t height);
void bilevel_to_gray4_plain(const uint8_t* bilevel_input, uint8_t* gray_output, int32_t align,
                            int32_t width, int32_t height);

// Sixteen pixels at a time in one 64-bit word. The split writes every byte of the plane stack
// once (pad bits and pad bytes 0), so it needs no clear beforehand; the merge writes the grey
// bytes up to each row's last pixel byte and then does what `tail` says.
//
// Each is built twice: for the x86-64 baseline, moving the bits by a bit-matrix transposition,
// and on x86-64 with GCC once more for processors with BMI2, which gather and scatter them with
// pext / pdep. The second is taken where abic::fast_bmi_in_use() says the processor runs the
// coders' BMI builds; elsewhere it is the first.
void gray4_to_bilevel_baseline(const uint8_t* gray_input, uint8_t* bilevel_output, int32_t align,
                               int32_t width, int32_t height);
void gray4_to_bilevel_bmi(const uint8_t* gray_input, uint8_t* bilevel_output, int32_t align,
                          int32_t width, int32_t height);
void bilevel_to_gray4_baseline(const uint8_t* bilevel_input, uint8_t* gray_output, int32_t align,
                               int32_t width, int32_t height, GreyRowTail tail);
void bilevel_to_gray4_bmi(const uint8_t* bilevel_input, uint8_t* gray_output, int32_t align,
                          int32_t width, int32_t height, GreyRowTail tail);

// The merge in the form this processor runs best.
void bilevel_to_gray4_rows(const uint8_t* bilevel_input, uint8_t* gray_output, int32_t align,
                           int32_t width, int32_t height, GreyRowTail tail);

}  // namespace abic

#endif
