/* ABIC bi-level coding: the context model, the encoder and the two decoders.
 *
 * Each pixel is one Q-Coder decision in the context numbered by seven pixels before it in raster
 * order (bit k has weight 2^k):
 *
 *              x-2    x-1    x     x+1    x+2
 *   row y-1   bit 6  bit 5  bit 4  bit 3  bit 2
 *   row y     bit 1  bit 0  [x]
 *
 * The image is read as one long line that wraps from the end of each row to the start of the next;
 * pixels above the first row are 0.
 *
 * Widths 1 and 2: the template would reach pixels not yet coded, so at these widths every pixel is
 * coded in the context formed by the two pixels before it in raster order only (bit 0 the pixel
 * just before it, bit 1 the one before that, both across row ends, 0 before the first pixel; bits 2
 * to 6 always 0). The line coder, the line decoder and the image decoder all make this choice, so
 * images of every width survive a round trip.
 *
 * ABIC data is the bare code string: no header, no size. Width, height and alignment travel outside
 * it. A code string is never shorter than 2 bytes.
 */
#ifndef ABIC_CODER_H
#define ABIC_CODER_H

#include <stdint.h>

#include <abic/bytestring.h>
#include <abic/export.h>
#include <abic/qcoder.h>

ABIC_EXTERN_C_BEGIN

/* State of one encoding. Holds a pointer into itself: set up in place, never copy it. */
typedef struct sABIC_encoder {
  bytestring codestring;
  int32_t width;
  Q_context_record contexts[128];
  Q_encoder_state coder;
} sABIC_encoder;

/* State of one line-wise decoding. Holds a pointer into itself: set up in place, never copy it. */
typedef struct sABIC_decoder {
  bytestring codestring;
  int32_t width;
  Q_context_record contexts[128];
  Q_decoder_state coder;
} sABIC_decoder;

/* Encodes a raster of `height` rows at byte_pitch(width, align). On entry *compressed_length is the
 * capacity of compressed_output; on return it is the number of bytes written. Returns 0 when the
 * whole code string fitted, ABIC_ERR_BUFFER_FULL when bytes were refused (the count is then that of
 * the bytes that did fit), ABIC_ERR_NO_MEMORY when a scratch row could not be allocated. */
ABIC_API int32_t abic_encode(const uint8_t* raster_image, int32_t align, int32_t width,
                             int32_t height, uint8_t* compressed_output,
                             int32_t* compressed_length);

/* Line coder: init once, one line call per row from the top (passing the two rows given to the two
 * calls before, NULL above the image), then finish. A line call returns 0, or ABIC_ERR_NO_MEMORY
 * when a scratch row for a missing row above could not be allocated. Giving prev2_line without
 * prev_line ends the process with "previous line undefined". */
ABIC_API void abic_encode_init(sABIC_encoder* s, uint8_t* compressed_output,
                               int32_t compressed_buflen, int32_t width);
ABIC_API int32_t abic_encode_line(sABIC_encoder* s, const uint8_t* input_line,
                                  const uint8_t* prev_line, const uint8_t* prev2_line);
/* Terminates the code string and returns its length in bytes (those that fitted). */
ABIC_API uint32_t abic_encode_finish(sABIC_encoder* s);
/* After abic_encode_finish: nonzero when bytes of the code string were refused for lack of room. */
ABIC_API int32_t abic_encode_overflowed(const sABIC_encoder* s);

/* Image decoder. raster_output holds height * byte_pitch(width, align) bytes and must be zero on
 * entry: only set bits are written, pad bits are untouched. Never fails; short data reads as zeros.
 * Returns 0. */
ABIC_API int32_t abic_decode(const uint8_t* compressed_input, int32_t compressed_length,
                             uint8_t* raster_output, int32_t align, int32_t width, int32_t height);

/* Line decoder, the mirror of the line coder. A line call writes the row's (width + 7) / 8 bytes in
 * full, pad bits 0. Returns 0, or ABIC_ERR_NO_MEMORY when a scratch row could not be allocated. */
ABIC_API void abic_decode_init(sABIC_decoder* s, const uint8_t* compressed_input,
                               int32_t compressed_length, int32_t width);
ABIC_API int32_t abic_decode_line(sABIC_decoder* s, uint8_t* output_line, const uint8_t* prev_line,
                                  const uint8_t* prev2_line);
/* Whole-image decoder built on the line decoder; the raster need not be zero on entry. */
ABIC_API int32_t abic_decode_old(const uint8_t* compressed_input, int32_t compressed_length,
                                 uint8_t* raster_output, int32_t align, int32_t width,
                                 int32_t height);

ABIC_EXTERN_C_END

#endif
