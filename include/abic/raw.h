/* The raw buffer entry points: a raster in memory to ABIC data in a global memory block and back.
 *
 * Result codes: 1 success, 0 the coder failed, -1 no memory or refused sizes. The caller owns the
 * block whenever the output address is not NULL on return, and releases it with
 * GlobalFree(GlobalHandle(p)) after GlobalUnlock (see abic/global_memory.h).
 *
 * bBiLevel nonzero: a bi-level raster at byte_pitch(nWidth, nAlign) per row. Zero: a 4-bit grey
 * raster at byte_pitch(4 * nWidth, nAlign) per row, coded as its plane stack. */
#ifndef ABIC_RAW_H
#define ABIC_RAW_H

#include <stdint.h>

#include "abic/export.h"
#include "abic/global_memory.h"

ABIC_EXTERN_C_BEGIN

ABIC_API int32_t CV_DecodeABIC(const uint8_t* pInputData, int32_t nLength, uint8_t** ppOutputData,
                               int32_t nAlign, int32_t nWidth, int32_t nHeight, int32_t bBiLevel);

ABIC_API int32_t CV_EncodeABIC(const uint8_t* pInputData, int32_t nAlign, int32_t nWidth,
                               int32_t nHeight, uint8_t** ppOutputData, int32_t* pnLength,
                               int32_t bBiLevel);

ABIC_EXTERN_C_END

#endif
