#include <cstddef>

#include <abic/coder.h>
#include <abic/common.h>
#include "../common/error.h"
#include "context.h"
#include "image_coders.h"

namespace abic {

// The per-pixel image decoder: one Q_decode per pixel, the lookahead walked bit by bit.
int32_t decode_plain(const uint8_t* compressed_input, int32_t compressed_length,
                     uint8_t* raster_output, int32_t align, int32_t width, int32_t height) {
  const int32_t pitch = byte_pitch(width, align);
  bytestring codestring;
  // The byte string never writes through its buffer when it is only read from.
  bytestring_init(&codestring, const_cast<uint8_t*>(compressed_input), compressed_length,
                  compressed_length);
  Q_decoder_state decoder;
  Q_dec_init(&decoder, &codestring);
  Q_context_record contexts[128];
  for (Q_context_record& c : contexts) Q_context_init(&c);

  // One running context for the whole image; the lookahead reads the pixels already decoded into
  // the output and is first placed after pixel width - 3 of row 0 (before, it reads 0).
  uint32_t c = 0;
  Lookahead la(nullptr);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* const row = raster_output + static_cast<ptrdiff_t>(y) * pitch;
    uint8_t* out = row;
    uint32_t mask = 0x80;
    for (int32_t x = 0; x < width; ++x) {
      if (c > 127) error(1, "ctxt range error");
      const int32_t b = Q_decode(&decoder, &contexts[c]);
      if (b < 0 || b > 1) error(1, "decoded_bit range error");
      if (b == 1) *out |= static_cast<uint8_t>(mask);
      mask >>= 1;
      if (mask == 0) {
        mask = 0x80;
        ++out;
      }
      c = next_context(c, la.after(x, width, row), static_cast<uint32_t>(b));
    }
  }
  return 0;
}

}  // namespace abic
