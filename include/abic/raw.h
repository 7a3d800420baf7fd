/* The raw buffer entry points: a raster in memory to ABIC data in a global memory block and back.
 *
 * Result codes: 1 success, 0 the coder failed, -1 no memory or refused arguments. The caller owns
 * the block whenever the output address is not NULL on return, and releases it with
 * GlobalFree(GlobalHandle(p)) after GlobalUnlock (see abic/global_memory.h).
 *
 * bBiLevel nonzero: a bi-level raster at byte_pitch(nWidth, nAlign) per row. Zero: a 4-bit grey
 * raster at byte_pitch(4 * nWidth, nAlign) per row, coded as its plane stack of 4 * nHeight rows.
 * ABIC data carries no size: a decode must be given the nWidth, nHeight and bBiLevel of the encode
 * (nAlign may differ).
 *
 * CV_DecodeABIC returns a zeroed-then-decoded bi-level raster (pad bits 0) or a grey raster whose
 * bytes after each row's last pixel are 0. CV_EncodeABIC returns the code string and its length;
 * the block has the coded raster's size (byte_pitch(nWidth, nAlign) * coded rows) when the code
 * string fits in it, and is enlarged when it does not, so every image encodes whole.
 *
 * Refused with -1 and a NULL output address, before anything is allocated: nAlign < 1, a negative
 * nWidth or nHeight, sizes that do not fit signed 32-bit arithmetic, nLength < 0, a NULL
 * pInputData with bytes to read (encode: the output length becomes 0). A NULL ppOutputData or
 * pnLength gives -1 with nothing written. Every -1 leaves no block allocated. */
#ifndef ABIC_RAW_H
#define ABIC_RAW_H

#include <stdint.h>

#include <abic/export.h>
#include <abic/global_memory.h>

ABIC_EXTERN_C_BEGIN

ABIC_API int32_t CV_DecodeABIC(const uint8_t* pInputData, int32_t nLength, uint8_t** ppOutputData,
                               int32_t nAlign, int32_t nWidth, int32_t nHeight, int32_t bBiLevel);

ABIC_API int32_t CV_EncodeABIC(const uint8_t* pInputData, int32_t nAlign, int32_t nWidth,
                               int32_t nHeight, uint8_t** ppOutputData, int32_t* pnLength,
                               int32_t bBiLevel);

ABIC_EXTERN_C_END

#endif
