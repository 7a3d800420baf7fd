/*
 * Decodes a bi-level image row by row, each pixel being one Q_decode decision under a context
 * formed from pixels already decoded. abic_decode_init must come first; the coder state and the
 * adaptive contexts then carry over from row to row, so rows are decoded once each, from the top
 * down. The caller hands in the two rows above, which abic_decode_old takes from its own raster.
 */
#include <cstddef>
#include <cstring>

#include <abic/coder.h>
#include <abic/common.h>
#include "../common/error.h"
#include "args.h"
#include "context.h"

extern "C" {

void abic_decode_init(sABIC_decoder* s, const uint8_t* compressed_input, int32_t compressed_length,
                      int32_t width) {
  s->width = width;
  bytestring_init(&s->codestring, const_cast<uint8_t*>(compressed_input), compressed_length,
                  compressed_length);
  // The coder is started on the byte string, so that has to be set up first.
  Q_dec_init(&s->coder, &s->codestring);
  for (Q_context_record& c : s->contexts) Q_context_init(&c);
}

int32_t abic_decode_line(sABIC_decoder* s, uint8_t* output_line, const uint8_t* prev_line,
                         const uint8_t* prev2_line) {
  if (prev2_line != nullptr && prev_line == nullptr) abic::error(1, "previous line undefined");
  const int32_t width = s->width;
  if (width <= 0) return 0;

  // Pixels are only ORed in below, so the row must start white. Width 10 clears 2 bytes; bytes
  // past those are left alone.
  std::memset(output_line, 0, static_cast<size_t>((width + 7) / 8));
  uint8_t* out = output_line;
  uint32_t mask = 0x80;

  if (width < 3) {
    uint32_t c = abic::narrow_start_context(prev_line, prev2_line, width);
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t b = static_cast<uint32_t>(Q_decode(&s->coder, &s->contexts[c]));
      if (b) *out |= static_cast<uint8_t>(mask);
      mask >>= 1;
      c = abic::next_narrow_context(c, b);
    }
    return 0;
  }

  uint32_t c = abic::start_of_row_context(prev_line, prev2_line, width);
  // A missing row above reads as white.
  abic::Lookahead la(prev_line);
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t b = static_cast<uint32_t>(Q_decode(&s->coder, &s->contexts[c]));
    if (b) *out |= static_cast<uint8_t>(mask);
    mask >>= 1;
    if (mask == 0) {
      mask = 0x80;
      ++out;
    }
    // The pixel is stored before this call because the lookahead wraps into this row near its end,
    // at width 3 right after pixel 0.
    c = abic::next_context(c, la.after(x, width, output_line), b);
  }
  return 0;
}

int32_t abic_decode_old(const uint8_t* compressed_input, int32_t compressed_length,
                        uint8_t* raster_output, int32_t align, int32_t width, int32_t height) {
  // A negative length is taken by the byte string as it stands: no byte to read.
  if (!abic::byte_string_args_ok(compressed_input, compressed_length) ||
      !abic::raster_args_ok(raster_output, align, width, height)) {
    return ABIC_ERR_ARGUMENT;
  }
  const int32_t pitch = byte_pitch(width, align);
  sABIC_decoder s;
  abic_decode_init(&s, compressed_input, compressed_length, width);
  // Rows without pixels decode nothing: no need to walk them.
  if (width <= 0) height = 0;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = raster_output + static_cast<ptrdiff_t>(y) * pitch;
    // Row 0 gets no row above and row 1 only one, so prev2 never comes without prev, which
    // abic_decode_line reports as an error.
    const uint8_t* prev = y >= 1 ? row - pitch : nullptr;
    const uint8_t* prev2 = y >= 2 ? row - 2 * static_cast<ptrdiff_t>(pitch) : nullptr;
    const int32_t rc = abic_decode_line(&s, row, prev, prev2);
    if (rc != 0) abic::error(2, "abic_decode_line failed; rc=%d", rc);
  }
  return 0;
}

}  // extern "C"
