/*
 * Codes a bi-level image row by row, one Q_encode decision per pixel, under the same contexts that
 * the line decoder rebuilds from its output. The calls go in the order init, rows from the top
 * down, finish, and then the overflow test, since finishing writes bytes too. encode_plain takes a
 * whole raster through these steps.
 */
#include <cstddef>

#include <abic/coder.h>
#include <abic/common.h>
#include "../common/error.h"
#include "context.h"
#include "image_coders.h"

using abic::next_context;

extern "C" {

void abic_encode_init(sABIC_encoder* s, uint8_t* compressed_output, int32_t compressed_buflen,
                      int32_t width) {
  s->width = width;
  bytestring_init(&s->codestring, compressed_output, compressed_buflen, 0);
  Q_enc_init(&s->coder, &s->codestring);
  for (Q_context_record& c : s->contexts) Q_context_init(&c);
}

int32_t abic_encode_line(sABIC_encoder* s, const uint8_t* input_line, const uint8_t* prev_line,
                         const uint8_t* prev2_line) {
  if (prev2_line != nullptr && prev_line == nullptr) abic::error(1, "previous line undefined");
  const int32_t width = s->width;
  if (width <= 0) return 0;

  const uint8_t* in = input_line;
  uint32_t mask = 0x80;

  // One or two pixels need only the masks 0x80 and 0x40, so this path has no step to a next byte.
  if (width < 3) {
    uint32_t c = abic::narrow_start_context(prev_line, prev2_line, width);
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t b = (*in & mask) ? 1u : 0u;
      Q_encode(&s->coder, &s->contexts[c], static_cast<int32_t>(b));
      mask >>= 1;
      c = abic::next_narrow_context(c, b);
    }
    return 0;
  }

  uint32_t c = abic::start_of_row_context(prev_line, prev2_line, width);
  // A missing row above reads as white.
  abic::Lookahead la(prev_line);
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t b = (*in & mask) ? 1u : 0u;
    Q_encode(&s->coder, &s->contexts[c], static_cast<int32_t>(b));
    mask >>= 1;
    if (mask == 0) {
      mask = 0x80;
      ++in;
    }
    c = next_context(c, la.after(x, width, input_line), b);
  }
  return 0;
}

// Termination writes out what the coder still holds, so the count is read after it; taken earlier
// it would miss the last bytes.
uint32_t abic_encode_finish(sABIC_encoder* s) {
  Q_enc_terminate(&s->coder);
  return static_cast<uint32_t>(s->codestring.bufcount);
}

int32_t abic_encode_overflowed(const sABIC_encoder* s) {
  return s->codestring.refused != 0;
}

}  // extern "C"

namespace abic {

// The per-pixel image driver: every row through the line coder.
int32_t encode_plain(const uint8_t* raster_image, int32_t align, int32_t width, int32_t height,
                     uint8_t* compressed_output, int32_t* compressed_length) {
  const int32_t pitch = byte_pitch(width, align);
  sABIC_encoder s;
  abic_encode_init(&s, compressed_output, *compressed_length, width);
  // Rows without pixels code nothing: no need to walk them.
  if (width <= 0) height = 0;
  int32_t rc = 0;
  for (int32_t y = 0; y < height && rc == 0; ++y) {
    // The offset is computed in ptrdiff_t because it can pass the int32_t range: 70000 rows of
    // 40000 bytes make 2800000000.
    const uint8_t* row = raster_image + static_cast<ptrdiff_t>(y) * pitch;
    const uint8_t* prev = y >= 1 ? row - pitch : nullptr;
    const uint8_t* prev2 = y >= 2 ? row - 2 * static_cast<ptrdiff_t>(pitch) : nullptr;
    rc = abic_encode_line(&s, row, prev, prev2);
  }
  // This runs after a failed row too. compressed_length came in as the buffer's capacity and goes
  // out as the bytes held.
  Q_enc_terminate(&s.coder);
  *compressed_length = s.codestring.bufcount;
  if (rc != 0) return rc;
  // A row's own error takes precedence over a full buffer.
  return s.codestring.refused != 0 ? ABIC_ERR_BUFFER_FULL : 0;
}

}  // namespace abic
