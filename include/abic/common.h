/* Shared helpers of the ABIC library: the bi-level raster layout and its row pitch.
 *
 * Bi-level raster: 1 bit per pixel; pixel x of a row is the bit with mask 0x80 >> (x % 8) in byte
 * x / 8 of the row (leftmost pixel in the most significant bit). Row 0 lies at the lowest address
 * and every next row starts byte_pitch(width, align) bytes later; the bits after the last pixel up
 * to the end of the row are pad bits.
 */
#ifndef ABIC_COMMON_H
#define ABIC_COMMON_H

#include <stdint.h>

#include <abic/export.h>

ABIC_EXTERN_C_BEGIN

/* Row pitch in bytes of a row of `width` bits aligned to `align` bytes (align >= 1):
 * ((width + 8 * align - 1) / (8 * align)) * align, in signed 32-bit arithmetic.
 * byte_pitch(100, 4) == 16. */
ABIC_API int32_t byte_pitch(int32_t width, int32_t align);

/* Result codes of the coding functions besides 0 (success). */
#define ABIC_ERR_BUFFER_FULL 1 /* the output buffer was too small for the whole code string */
#define ABIC_ERR_NO_MEMORY 2   /* a scratch row could not be allocated */

ABIC_EXTERN_C_END

#endif
