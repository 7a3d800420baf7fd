/* Shared helpers of the ABIC library: the bi-level raster layout, its row pitch and the result
 * codes of the coding functions.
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
 * byte_pitch(100, 4) == 16. The caller keeps width + 8 * align - 1 within int32_t (the coding
 * functions refuse sizes that do not). Pure; any thread. */
ABIC_API int32_t byte_pitch(int32_t width, int32_t align);

/* Result codes of the coding functions besides 0 (success). */
#define ABIC_ERR_BUFFER_FULL 1   /* the output buffer was too small for the whole code string */
#define ABIC_ERR_NO_MEMORY 2     /* memory the call needs could not be allocated */
#define ABIC_ERR_ARGUMENT 3      /* impossible arguments: nothing was read or written */
#define ABIC_ERR_TRUNCATED 4     /* the code string ran out before the last row */
#define ABIC_ERR_TRAILING_DATA 5 /* bytes of the code string were left after the last row */

/* A short English text for a result code of the coding functions ("success", "output buffer
 * full", ...), and "unknown result code" for any other value. A static string, never freed; any
 * thread. */
ABIC_API const char* abic_error_name(int32_t code);

ABIC_EXTERN_C_END

#endif
