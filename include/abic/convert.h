/* 4-bit grey rasters to and from plane stacks.
 *
 * A 4-bit grey raster has rows of byte_pitch(4 * width, align) bytes; pixel x is in byte x / 2,
 * even x in the high nibble. Its plane stack is four bi-level rasters of width x height at
 * byte_pitch(width, align), one after another: plane 0 holds bit 3 of each pixel's Gray code
 * (v ^ (v >> 1)), plane 3 bit 0. Seen as one image it is width x (4 * height) pixels.
 *
 * Both calls read and write only the caller's buffers, which must hold the sizes given below
 * (align >= 1, width and height >= 0); they allocate nothing, cannot fail and return nothing. Any
 * number may run at once on different threads on buffers they do not share for writing. */
#ifndef ABIC_CONVERT_H
#define ABIC_CONVERT_H

#include <stdint.h>

#include <abic/export.h>

ABIC_EXTERN_C_BEGIN

/* Writes the whole plane stack (4 * byte_pitch(width, align) * height bytes), pad bits 0. */
ABIC_API void gray4_to_bilevel(const uint8_t* gray_input, uint8_t* bilevel_output, int32_t align,
                               int32_t width, int32_t height);
/* Writes the grey bytes of each row up to the last pixel's byte; bytes after it are untouched. */
ABIC_API void bilevel_to_gray4(const uint8_t* bilevel_input, uint8_t* gray_output, int32_t align,
                               int32_t width, int32_t height);

ABIC_EXTERN_C_END

#endif
