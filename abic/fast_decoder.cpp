// The fast image decoder: the mirror of the fast encoder. In a context that repeats, the
// decisions are taken in batches for as long as they come out as MPS and the row above keeps the
// context; the pixels of a run of 1s are written a byte at a time. The running context is kept
// exactly as the per-pixel decoder keeps it, across rows too, and is range-checked before every
// decision or batch.
#include <cstddef>

#include <abic/coder.h>
#include <abic/common.h>
#include "../common/error.h"
#include "../core/qfast.h"
#include "context.h"
#include "image_coders.h"
#include "row_bits.h"

namespace abic {

namespace {

using qfast::Decoder;
using qfast::Tables;
using row_bits::pixel;

inline void check_context(uint32_t c) {
  if (c > 127) error(1, "ctxt range error");
}

inline uint32_t checked_bit(uint32_t b) {
  if (b > 1) error(1, "decoded_bit range error");
  return b;
}

// Decodes one row of width 3 or more into `row`, whose bits must be zero except for what the
// caller left there. prev is the row above in the output; kAbove is false for the first row,
// where the lookahead is not yet placed and reads as 0.
template <bool kAbove>
[[gnu::always_inline]] inline void decode_row(const Tables& t, Decoder& coder, uint32_t* ctx,
                                              uint32_t& running, uint8_t* row, const uint8_t* prev,
                                              int32_t width) {
  // A copy whose address is never taken, so that the registers stay in machine registers.
  Decoder d = coder;
  const int32_t nbytes = (width + 7) / 8;
  const int32_t main_end = width - 3;
  uint32_t c = running;
  int32_t x = 0;
  while (x < main_end) {
    check_context(c);
    if (is_run_context(c)) {
      const uint32_t v = c & 1u;
      const int32_t limit =
          kAbove ? 1 + row_bits::run_length(prev, nbytes, x + 3, main_end - x - 1, (c >> 2) & 1u)
                 : main_end - x;
      const int32_t n =
          static_cast<int32_t>(d.decode_run(t, ctx[c], v, static_cast<uint32_t>(limit)));
      if (n > 0) {
        if (v) row_bits::set_run(row, nbytes, x, n);
        x += n;
        c = next_context(c, kAbove ? pixel(prev, x + 2) : 0u, v);
        if (x >= main_end) break;
        check_context(c);
      }
    }
    // Pixel by pixel, with the lookahead pixels of the row above from a bit window and the decoded
    // pixels gathered in a word, until a batch pays: the context is one that repeats and the row
    // above keeps it for the next kBatchFrom pixels at least. Shorter runs in such a context
    // cost less pixel by pixel than a batch whose end is mispredicted.
    uint64_t ahead = kAbove ? row_bits::load_be64(prev, nbytes, (x + 3) >> 3) << ((x + 3) & 7) : 0;
    const int32_t start = x;
    // At most 56 pixels, so that the lookahead window and the gathered pixels fit their words.
    const int32_t span = main_end - x < 56 ? main_end - x : 56;
    int32_t left = span;
    uint64_t decoded = 0;
    for (;;) {
      const uint32_t b = checked_bit(d.decode(t, ctx[c]));
      decoded = (decoded << 1) | b;
      // The top kBatchFrom + 1 bits of the window: the lookahead entering the next context and
      // the ones a batch from there would look ahead to. All equal: 0 or all ones, so adding 1
      // leaves nothing but the carry above them.
      const uint32_t keeps = static_cast<uint32_t>(
          (((ahead >> (63 - kBatchFrom)) + 1) & ((uint64_t{2} << kBatchFrom) - 2)) == 0);
      c = next_context(c, static_cast<uint32_t>(ahead >> 63), b);
      ahead <<= 1;
      check_context(c);
      if (--left == 0) break;
      if ((kRunContext[c] & keeps) != 0) break;
    }
    x = start + span - left;
    row_bits::or_bits(row, nbytes, start, x - start, decoded);
  }
  for (; x < width; ++x) {
    check_context(c);
    const uint32_t b = checked_bit(d.decode(t, ctx[c]));
    if (b) row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
    c = next_context(c, pixel(row, x - main_end), b);
  }
  running = c;
  coder = d;
}

// The whole decoder, inlined into each of its builds below.
[[gnu::always_inline]] inline int32_t decode_all(const uint8_t* compressed_input,
                                                 int32_t compressed_length, uint8_t* raster_output,
                                                 int32_t align, int32_t width, int32_t height) {
  // Rows of width 1 and 2 never place the lookahead; they take the per-pixel decoder.
  if (width < 3 || height <= 0) {
    return decode_plain(compressed_input, compressed_length, raster_output, align, width, height);
  }
  const int32_t pitch = byte_pitch(width, align);
  const Tables& t = qfast::tables();

  bytestring codestring;
  // The byte string never writes through its buffer when it is only read from.
  bytestring_init(&codestring, const_cast<uint8_t*>(compressed_input), compressed_length,
                  compressed_length);
  Q_decoder_state coder;
  Q_dec_init(&coder, &codestring);
  uint32_t ctx[128];
  for (uint32_t& w : ctx) w = t.word[0];

  qfast::Source source;
  Decoder d;
  d.load(coder, &source);
  uint32_t running = 0;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = raster_output + static_cast<ptrdiff_t>(y) * pitch;
    const uint8_t* prev = y >= 1 ? row - pitch : nullptr;
    if (y == 0) {
      decode_row<false>(t, d, ctx, running, row, prev, width);
    } else {
      decode_row<true>(t, d, ctx, running, row, prev, width);
    }
  }
  return 0;
}

}  // namespace

int32_t decode_fast_baseline(const uint8_t* compressed_input, int32_t compressed_length,
                             uint8_t* raster_output, int32_t align, int32_t width, int32_t height) {
  return decode_all(compressed_input, compressed_length, raster_output, align, width, height);
}

#if ABIC_FAST_BMI
ABIC_TARGET_BMI int32_t decode_fast_bmi(const uint8_t* compressed_input, int32_t compressed_length,
                                        uint8_t* raster_output, int32_t align, int32_t width,
                                        int32_t height) {
  return decode_all(compressed_input, compressed_length, raster_output, align, width, height);
}
#else
int32_t decode_fast_bmi(const uint8_t* compressed_input, int32_t compressed_length,
                        uint8_t* raster_output, int32_t align, int32_t width, int32_t height) {
  return decode_fast_baseline(compressed_input, compressed_length, raster_output, align, width,
                              height);
}
#endif

}  // namespace abic
