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

/* Thread safety of everything below: the functions keep no state outside their arguments, so any
 * number of calls may run at once on different threads as long as they do not share an encoder
 * or decoder record or an output buffer. Input data and rasters may be shared by concurrent
 * calls that only read them. Nothing here allocates memory the caller must free: every buffer
 * belongs to the caller and is only used during the call.
 *
 * Argument checks of the whole-image calls (abic_encode, abic_decode, abic_decode_old,
 * abic_decode_checked), made before anything is read or written: an align below 1, a NULL
 * pointer with bytes to read or write, or a width + 8 * align - 1 beyond int32_t give
 * ABIC_ERR_ARGUMENT; abic_decode_checked (as abic_probe_height below) also refuses a negative
 * length.
 *
 * A negative length or capacity is no error elsewhere: the byte string takes it as it stands,
 * with no byte to read and no room to write, as 0. abic_encode then refuses the first byte,
 * stores a count of 0 and returns ABIC_ERR_BUFFER_FULL; abic_decode and abic_decode_old decode
 * every row from zero bytes (with the notice) and return 0, as for empty data.
 *
 * A width or height of 0 or less is no error: no pixel is coded. The decoders' set-up still reads
 * the first bytes of the data, so empty or negative-length data gives the notice there too
 * (abic_decode_checked, which prints nothing, reads nothing then). */

/* Worst-case code string size: a buffer of this many bytes always holds the whole code string of
 * any bi-level width x height raster (for a grey image pass 4 x its height, the rows of its plane
 * stack). -1 when width or height is negative. Pure; any thread. */
ABIC_API int64_t abic_encode_bound(int32_t width, int32_t height);

/* The most pixels `compressed_length` bytes of ABIC data can decode before a decode reads past
 * their end: a bi-level image of more pixels (a grey image: of more than a quarter of it) is
 * certainly cut short, whatever the bytes. Arithmetic coding packs up to 4096 decisions into one
 * bit, so the bound is about 32768 pixels a byte: loose for real data, but it refuses a few
 * bytes given as a huge image without decoding them. -1 for a negative length. Pure; any
 * thread. */
ABIC_API int64_t abic_decode_pixel_bound(int32_t compressed_length);

/* Encodes a raster of `height` rows at byte_pitch(width, align). On entry *compressed_length is the
 * capacity of compressed_output; on return it is the number of bytes written. Returns 0 when the
 * whole code string fitted, ABIC_ERR_BUFFER_FULL when bytes were refused (the count is then that of
 * the bytes that did fit, 0 for a capacity of 0 or less; a capacity of abic_encode_bound(width,
 * height) never runs out), or ABIC_ERR_ARGUMENT (nothing written). The raster is only read. */
ABIC_API int32_t abic_encode(const uint8_t* raster_image, int32_t align, int32_t width,
                             int32_t height, uint8_t* compressed_output,
                             int32_t* compressed_length);

/* Line coder: init once, one line call per row from the top (passing the two rows given to the two
 * calls before, NULL above the image: a missing row reads as white), then finish. The record
 * points at compressed_output, which must stay valid until abic_encode_finish; the rows are only
 * read during the call. A line call returns 0: it allocates nothing and cannot fail. Giving
 * prev2_line without prev_line ends the process with "previous line undefined". */
ABIC_API void abic_encode_init(sABIC_encoder* s, uint8_t* compressed_output,
                               int32_t compressed_buflen, int32_t width);
ABIC_API int32_t abic_encode_line(sABIC_encoder* s, const uint8_t* input_line,
                                  const uint8_t* prev_line, const uint8_t* prev2_line);
/* Terminates the code string and returns its length in bytes (those that fitted). */
ABIC_API uint32_t abic_encode_finish(sABIC_encoder* s);
/* After abic_encode_finish: nonzero when bytes of the code string were refused for lack of room. */
ABIC_API int32_t abic_encode_overflowed(const sABIC_encoder* s);

/* Image decoder. raster_output holds height * byte_pitch(width, align) bytes and must be zero on
 * entry: only set bits are written, pad bits are untouched. Short data reads as zeros, and the
 * first read past the end of any code string in the process prints the byte string's notice on
 * standard output (see abic_decode_checked for a decode that does neither); a negative length
 * reads as empty data. Returns 0, or ABIC_ERR_ARGUMENT with nothing read or written. */
ABIC_API int32_t abic_decode(const uint8_t* compressed_input, int32_t compressed_length,
                             uint8_t* raster_output, int32_t align, int32_t width, int32_t height);

/* Checked image decoder: decodes as abic_decode does (same raster contract, same pixels) and
 * tells how the code string ended, for this call alone:
 *   0                       it ended exactly with the last row: re-encoding the raster gives
 *                           back these very bytes;
 *   ABIC_ERR_TRUNCATED      it ran out before the last row. Decoding stopped at the first read
 *                           past its end: the pixels decided before it are written, the rest of
 *                           the raster stays zero;
 *   ABIC_ERR_TRAILING_DATA  it holds more than these rows (bytes, or bits, left over): the size is
 *                           likely wrong;
 *   ABIC_ERR_ARGUMENT       impossible arguments; nothing read or written.
 * A width or height of 0 or less decodes nothing and gives 0. Prints nothing and touches no
 * process-wide state (the notice flag of abic_decode included), so concurrent calls each get
 * their own answer. */
ABIC_API int32_t abic_decode_checked(const uint8_t* compressed_input, int32_t compressed_length,
                                     uint8_t* raster_output, int32_t align, int32_t width,
                                     int32_t height);

/* The most rows abic_probe_height tries. */
#define ABIC_PROBE_MAX_ROWS 1048576

/* The number of rows the code string holds at this width: decodes once at `width`, keeping two
 * rows in memory, and stops at the first row count after which the code string ends exactly (as
 * abic_decode_checked tells it), at the first read past its end, or after ABIC_PROBE_MAX_ROWS
 * rows, whichever comes first; the work is bounded by those. Returns 0 with that count in
 * *height; ABIC_ERR_TRAILING_DATA when no row count up to ABIC_PROBE_MAX_ROWS fits exactly
 * (*height 0); ABIC_ERR_NO_MEMORY when the two rows could not be allocated (*height 0);
 * ABIC_ERR_ARGUMENT for a width below 1 or above INT32_MAX - 7, a NULL height, a negative length or
 * NULL data with bytes (nothing read; *height 0 when height is not NULL). Prints nothing, touches
 * no process-wide state; any thread. */
ABIC_API int32_t abic_probe_height(const uint8_t* compressed_input, int32_t compressed_length,
                                   int32_t width, int32_t* height);

/* Line decoder, the mirror of the line coder. A line call writes the row's (width + 7) / 8 bytes in
 * full, pad bits 0, and returns 0: it allocates nothing and cannot fail. The record points at
 * compressed_input, which must stay valid until the last line call. Reads past the end of the
 * data act as in abic_decode. */
ABIC_API void abic_decode_init(sABIC_decoder* s, const uint8_t* compressed_input,
                               int32_t compressed_length, int32_t width);
ABIC_API int32_t abic_decode_line(sABIC_decoder* s, uint8_t* output_line, const uint8_t* prev_line,
                                  const uint8_t* prev2_line);
/* Whole-image decoder built on the line decoder, giving the same pixels as abic_decode; the
 * raster need not be zero on entry. Returns 0, or ABIC_ERR_ARGUMENT with nothing read or
 * written. */
ABIC_API int32_t abic_decode_old(const uint8_t* compressed_input, int32_t compressed_length,
                                 uint8_t* raster_output, int32_t align, int32_t width,
                                 int32_t height);

ABIC_EXTERN_C_END

#endif
