// The fast image encoder: runs of pixels in a context that repeats are coded in batches, found a
// machine word at a time in the row being coded and the row above; every other pixel takes one
// inlined Q-Coder step. The decisions, contexts and code bytes are those of the per-pixel coder.
#include <algorithm>
#include <cstddef>

#include <abic/coder.h>
#include <abic/common.h>
#include "../core/qfast.h"
#include "context.h"
#include "image_coders.h"
#include "row_bits.h"

namespace abic {

namespace {

using qfast::Encoder;
using qfast::Tables;
using row_bits::pixel;

// Pixels from pixel x on, most significant bit first; at least 57 of the 64 bits are valid.
inline uint64_t window(const uint8_t* row, int32_t nbytes, int32_t x) {
  return row_bits::load_be64(row, nbytes, x >> 3) << (x & 7);
}

// The most pixels of a run one batch takes: 64 machine words of a row.
inline constexpr int32_t kMostAhead = 4096;

// Codes one row of width 3 or more. prev and prev2 are the rows above; kAbove is false for the
// first row, which has none (prev is then not read and stands for a row of 0s).
template <bool kAbove>
[[gnu::always_inline]] inline void encode_row(const Tables& t, Encoder& coder, uint32_t* ctx,
                                              const uint8_t* row, const uint8_t* prev,
                                              const uint8_t* prev2, int32_t width) {
  // A copy whose address is never taken, so that the registers stay in machine registers.
  Encoder e = coder;
  const int32_t nbytes = (width + 7) / 8;
  uint32_t c = 0;
  if (prev2 != nullptr) c |= last_two_pixels(prev2, width) << 5;
  if (kAbove) c |= ((prev[0] >> 3) & 0x1Cu) | last_two_pixels(prev, width);

  // Up to pixel width - 4 the lookahead is pixel x + 3 of the row above; the last three pixels
  // take theirs from the start of this row.
  const int32_t main_end = width - 3;
  int32_t x = 0;
  while (x < main_end) {
    if (is_run_context(c)) {
      const uint32_t v = c & 1u;
      // The run of this row is looked up no further than kMostAhead pixels: it often goes on far
      // past the point where the row above ends the batch, and looking to its end at each batch
      // would cost the rest of the row every time, work in the square of the width on wide rows.
      // A longer run is coded in batches of kMostAhead pixels, one after another.
      int32_t n = row_bits::run_length(row, nbytes, x, std::min(main_end - x, kMostAhead), v);
      if (n > 0) {
        // Pixel x is coded in c; each next one stays in c while the lookahead keeps bit 2.
        if (kAbove) n = 1 + row_bits::run_length(prev, nbytes, x + 3, n - 1, (c >> 2) & 1u);
        e.encode_run(t, ctx[c], v, static_cast<uint32_t>(n));
        x += n;
        c = next_context(c, kAbove ? pixel(prev, x + 2) : 0u, v);
        continue;
      }
    }
    // Pixel by pixel, with the pixels of this row and the lookahead pixels of the row above taken
    // from two bit windows, until a batch pays: the context is one that repeats, and the windows
    // show it kept for the next kBatchFrom pixels at least.
    uint64_t bits = window(row, nbytes, x);
    uint64_t ahead = kAbove ? window(prev, nbytes, x + 3) : 0;
    const int32_t span = main_end - x < 56 ? main_end - x : 56;
    int32_t left = span;
    for (;;) {
      const uint32_t b = static_cast<uint32_t>(bits >> 63);
      bits <<= 1;
      e.encode(t, ctx[c], b);
      c = next_context(c, static_cast<uint32_t>(ahead >> 63), b);
      ahead <<= 1;
      if (--left == 0) break;
      // bits now starts at the next pixel, ahead at the lookahead of the pixel after it.
      const uint64_t same = 0 - static_cast<uint64_t>(c & 1u);
      const uint64_t above = 0 - static_cast<uint64_t>((c >> 2) & 1u);
      const uint64_t breaks = (bits ^ same) | ((ahead ^ above) >> 1);
      if ((kRunContext[c] & static_cast<uint32_t>((breaks >> (64 - kBatchFrom)) == 0)) != 0) break;
    }
    x += span - left;
  }
  for (; x < width; ++x) {
    const uint32_t b = pixel(row, x);
    e.encode(t, ctx[c], b);
    c = next_context(c, pixel(row, x - main_end), b);
  }
  coder = e;
}

// The whole encoder, inlined into each of its builds below.
[[gnu::always_inline]] inline int32_t encode_all(const uint8_t* raster_image, int32_t align,
                                                 int32_t width, int32_t height,
                                                 uint8_t* compressed_output,
                                                 int32_t* compressed_length) {
  // Rows of width 1 and 2 have no lookahead; they take the per-pixel coder.
  if (width < 3 || height <= 0) {
    return encode_plain(raster_image, align, width, height, compressed_output, compressed_length);
  }
  const int32_t pitch = byte_pitch(width, align);
  const Tables& t = qfast::tables();

  bytestring codestring;
  bytestring_init(&codestring, compressed_output, *compressed_length, 0);
  Q_encoder_state coder;
  Q_enc_init(&coder, &codestring);
  uint32_t ctx[128];
  for (uint32_t& w : ctx) w = t.word[0];

  Encoder e;
  e.load(coder);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = raster_image + static_cast<ptrdiff_t>(y) * pitch;
    const uint8_t* prev = y >= 1 ? row - pitch : nullptr;
    const uint8_t* prev2 = y >= 2 ? prev - pitch : nullptr;
    if (y == 0) {
      encode_row<false>(t, e, ctx, row, prev, prev2, width);
    } else {
      encode_row<true>(t, e, ctx, row, prev, prev2, width);
    }
    // Once a byte has been refused the buffer stays full: the count and the bytes written can no
    // longer change, so the rest of the image need not be coded.
    if (codestring.refused != 0) break;
  }
  e.store(&coder);
  Q_enc_terminate(&coder);
  *compressed_length = codestring.bufcount;
  return codestring.refused != 0 ? ABIC_ERR_BUFFER_FULL : 0;
}

}  // namespace

int32_t encode_fast_baseline(const uint8_t* raster_image, int32_t align, int32_t width,
                             int32_t height, uint8_t* compressed_output,
                             int32_t* compressed_length) {
  return encode_all(raster_image, align, width, height, compressed_output, compressed_length);
}

#if ABIC_FAST_BMI
ABIC_TARGET_BMI int32_t encode_fast_bmi(const uint8_t* raster_image, int32_t align, int32_t width,
                                        int32_t height, uint8_t* compressed_output,
                                        int32_t* compressed_length) {
  return encode_all(raster_image, align, width, height, compressed_output, compressed_length);
}
#else
int32_t encode_fast_bmi(const uint8_t* raster_image, int32_t align, int32_t width, int32_t height,
                        uint8_t* compressed_output, int32_t* compressed_length) {
  return encode_fast_baseline(raster_image, align, width, height, compressed_output,
                              compressed_length);
}
#endif

}  // namespace abic
