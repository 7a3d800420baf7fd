/* The raw buffer entry points: a raster in memory to ABIC data in a global memory block and back.
 *
 * Result codes: 1 success, 0 the coder failed, -1 no memory or refused arguments. The caller owns
 * the block whenever the output address is not NULL on return, and releases it with abic_free(p)
 * (or GlobalFree(GlobalHandle(p)) after GlobalUnlock, see abic/global_memory.h).
 *
 * Both calls may run on several threads at once; each call's blocks are its own.
 *
 * bBiLevel nonzero: a bi-level raster at byte_pitch(nWidth, nAlign) per row. Zero: a 4-bit grey
 * raster at byte_pitch(4 * nWidth, nAlign) per row, coded as its plane stack of 4 * nHeight rows.
 * ABIC data carries no size: a decode must be given the nWidth, nHeight and bBiLevel of the encode
 * (nAlign may differ).
 *
 * CV_DecodeABIC returns a zeroed-then-decoded bi-level raster (pad bits 0) or a grey raster whose
 * bytes after each row's last pixel are 0. Data shorter than the image reads as zeros, with the
 * byte string's notice (see abic_decode); a negative nLength reads as empty data. An image without
 * pixels gives 1 and a block of 0 bytes, and its decode still runs the decoder's set-up, which
 * reads the first bytes of the data (the notice comes there when they are missing).
 *
 * CV_EncodeABIC returns the code string and its length. The block has the coded raster's size
 * (byte_pitch(nWidth, nAlign) * coded rows) when the code string fits in it. When it does not
 * (noise, or rasters of a byte or two), the block is not kept at that size: it is enlarged step by
 * step, up to abic_encode_bound, and the image encoded again, so every image encodes whole whose
 * code string fits the 2147483647 bytes a length can report; refusing an image that fits the codec
 * would lose its data. One whose code string would be longer still gives 0 (the encoder's refusal,
 * as for a full buffer) with the block, which the caller releases. -1 when a block cannot be had:
 * the output length keeps the coded raster's size when the first block cannot be had, and is 0
 * when enlarging it fails.
 *
 * Refused with -1 and a NULL output address, before anything is allocated: nAlign < 1, a negative
 * nWidth or nHeight, sizes that do not fit signed 32-bit arithmetic, a NULL pInputData with bytes
 * to read (encode: the output length becomes 0), and for CV_DecodeABICChecked nLength < 0. A NULL
 * ppOutputData or pnLength gives -1 with nothing written. Every -1 leaves no block allocated. */
#ifndef ABIC_RAW_H
#define ABIC_RAW_H

#include <stdint.h>

#include <abic/export.h>

ABIC_EXTERN_C_BEGIN

ABIC_API int32_t CV_DecodeABIC(const uint8_t* pInputData, int32_t nLength, uint8_t** ppOutputData,
                               int32_t nAlign, int32_t nWidth, int32_t nHeight, int32_t bBiLevel);

/* CV_DecodeABIC for data from outside, whose size may be wrong: the same raster from data that
 * fills the image, with work and memory bounded by the data's length. Data that ends before the
 * image does gives 0 with a NULL output address and no block: when its length alone shows that
 * it cannot hold that many pixels (abic_decode_pixel_bound), before anything is allocated;
 * otherwise the decode stops at its first read past the end. abic_last_decode_status then says
 * ABIC_ERR_TRUNCATED. Data with bytes left after the last row decodes as by CV_DecodeABIC (the
 * result is 1, the status ABIC_ERR_TRAILING_DATA). Prints nothing. Other results as
 * CV_DecodeABIC's. */
ABIC_API int32_t CV_DecodeABICChecked(const uint8_t* pInputData, int32_t nLength,
                                      uint8_t** ppOutputData, int32_t nAlign, int32_t nWidth,
                                      int32_t nHeight, int32_t bBiLevel);

ABIC_API int32_t CV_EncodeABIC(const uint8_t* pInputData, int32_t nAlign, int32_t nWidth,
                               int32_t nHeight, uint8_t** ppOutputData, int32_t* pnLength,
                               int32_t bBiLevel);

/* Releases a block returned by CV_EncodeABIC or CV_DecodeABIC; NULL is ignored. The block must
 * not be used afterwards, nor released twice. Any thread. */
ABIC_API void abic_free(uint8_t* block);

/* How the calling thread's last CV_DecodeABIC ended, as abic_decode_checked tells it for the same
 * data and sizes: 0 when the code string ended exactly with the last row (for a grey image: of its
 * plane stack), ABIC_ERR_TRUNCATED when it ran out before (the decode went on reading zeros, as it
 * always does), ABIC_ERR_TRAILING_DATA when bytes were left; ABIC_ERR_ARGUMENT when the call
 * refused its arguments and ABIC_ERR_NO_MEMORY when it failed for memory. 0 for an image of no
 * pixels; -1 when this thread has not called CV_DecodeABIC yet. Kept per thread, so concurrent
 * decodes on other threads do not change it. */
ABIC_API int32_t abic_last_decode_status(void);

ABIC_EXTERN_C_END

#endif
