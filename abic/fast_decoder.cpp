// The fast image decoder: the mirror of the fast encoder. In a context that repeats, the
// decisions are taken in batches for as long as they come out as MPS and the row above keeps the
// context; the pixels of a run of 1s are written a byte at a time. The running context is kept
// exactly as the per-pixel decoder keeps it, across rows too, and is range-checked before every
// decision or batch.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <abic/coder.h>
#include <abic/common.h>
#include "../common/error.h"
#include "../core/qfast.h"
#include "../core/qplain.h"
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

// The first piece of the row above looked at for a batch, in pixels: 32 machine words, as wide as
// the rows of most pages, so that their batches take one look each.
inline constexpr int32_t kFirstPiece = 2048;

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
      if constexpr (kAbove) {
        // How far the row above keeps the context is looked up a piece at a time, each piece
        // twice as long as the one before, for as long as the decisions come out as MPS to the
        // end of it. A batch often ends long before the row above changes (at an LPS), so one
        // look to the end of the row at each batch would cost the rest of the row every time:
        // on wide rows, work in the square of the width. In pieces, the looking costs no more
        // than the pixels decoded, and a small piece at each batch.
        const uint32_t above = (c >> 2) & 1u;
        int32_t piece = kFirstPiece;
        for (;;) {
          const int32_t rest = main_end - x - 1;
          const int32_t scan = rest < piece ? rest : piece;
          const int32_t run = row_bits::run_length(prev, nbytes, x + 3, scan, above);
          const int32_t limit = 1 + run;
          const int32_t n =
              static_cast<int32_t>(d.decode_run(t, ctx[c], v, static_cast<uint32_t>(limit)));
          if (n == 0) break;
          if (v) row_bits::set_run(row, nbytes, x, n);
          x += n;
          const uint32_t was = c;
          c = next_context(c, pixel(prev, x + 2), v);
          // Go on with a longer piece only where this one was decoded whole, the row above went
          // on past it and the context stays.
          if (x >= main_end || n < limit || run < scan || c != was) break;
          if (piece < (1 << 29)) piece *= 2;
        }
        if (x >= main_end) break;
        check_context(c);
      } else {
        const int32_t limit = main_end - x;
        const int32_t n =
            static_cast<int32_t>(d.decode_run(t, ctx[c], v, static_cast<uint32_t>(limit)));
        if (n > 0) {
          if (v) row_bits::set_run(row, nbytes, x, n);
          x += n;
          c = next_context(c, 0u, v);
          if (x >= main_end) break;
          check_context(c);
        }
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

// Decodes one row pixel by pixel, as decode_row does, but stops right after the decision whose
// renormalisation first read past the end of the data. Used to redo the row in which a checked
// decode ran out, so that no pixel decided after that read is written.
template <bool kAbove>
void decode_row_until_overrun(const Tables& t, Decoder& d, uint32_t* ctx, uint32_t running,
                              uint8_t* row, const uint8_t* prev, int32_t width) {
  const int32_t main_end = width - 3;
  uint32_t c = running;
  for (int32_t x = 0; x < width; ++x) {
    check_context(c);
    const uint32_t b = checked_bit(d.decode(t, ctx[c]));
    if (b) row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
    if (d.src->overrun != 0) return;
    const uint32_t la =
        x < main_end ? (kAbove ? pixel(prev, x + 3) : 0u) : pixel(row, x - main_end);
    c = next_context(c, la, b);
  }
}

// Clears the pixel bits of a row of `width` pixels, leaving its pad bits as they are.
void clear_row_pixels(uint8_t* row, int32_t width) {
  const int32_t full = width / 8;
  for (int32_t i = 0; i < full; ++i) row[i] = 0;
  if ((width & 7) != 0) row[full] &= static_cast<uint8_t>(0xFFu >> (width & 7));
}

// What one run of the decoder is for.
enum class Mode {
  kDecode,   // abic_decode: every row, reads past the end give 0 with the byte string's notice;
             // the result tells how the code string ended, as kChecked does
  kChecked,  // abic_decode_checked: quiet, stops at the first read past the end, tells the end
  kProbe,    // abic_probe_height: quiet, two rows of memory, stops at the first exact end
};

// Finishes a checked decode whose row `last` read past the end of the data: decodes that row again
// up to the decision whose renormalisation made the read, so that no pixel decided after it is
// written. Its start state is not kept on the way, which would cost every row of every decode;
// the rows before it are decoded once more instead, into the raster where they already are (the
// decoder only sets bits, so they come out the same). Only truncated data pays for this pass.
[[gnu::noinline]] void redo_to_overrun(const Tables& t, const Q_decoder_state& initial,
                                       uint8_t* raster_output, int32_t pitch, int32_t width,
                                       int32_t last) {
  qfast::Source source;
  source.quiet = 1;
  Decoder d;
  d.load(initial, &source);
  uint32_t ctx[128];
  for (uint32_t& w : ctx) w = t.word[0];
  uint32_t running = 0;
  for (int32_t y = 0; y < last; ++y) {
    uint8_t* row = raster_output + static_cast<ptrdiff_t>(y) * pitch;
    if (y == 0) {
      decode_row<false>(t, d, ctx, running, row, nullptr, width);
    } else {
      decode_row<true>(t, d, ctx, running, row, row - pitch, width);
    }
  }
  uint8_t* row = raster_output + static_cast<ptrdiff_t>(last) * pitch;
  clear_row_pixels(row, width);
  if (last == 0) {
    decode_row_until_overrun<false>(t, d, ctx, running, row, nullptr, width);
  } else {
    decode_row_until_overrun<true>(t, d, ctx, running, row, row - pitch, width);
  }
}

// Counts row `y` of `kept` as kept (its rows so far number y), growing its raster as the rows
// come (a wrong width runs out of data within a few hundred rows, so that most probes touch
// little of it) and clearing the row for the decoder. False when it may hold no more rows: the
// limit is reached or the raster cannot grow.
[[gnu::noinline]] bool keep_row(KeptRows& kept, int32_t y, int32_t pitch) {
  if (y >= kept.limit_rows) return false;
  const size_t row_bytes = static_cast<size_t>(pitch);
  const size_t need = (static_cast<size_t>(y) + 1) * row_bytes;
  if (need > kept.capacity) {
    const size_t most = static_cast<size_t>(kept.limit_rows) * row_bytes;
    const size_t grown =
        std::min(most, std::max(need, std::max(2 * kept.capacity, size_t{1} << 16)));
    const int64_t add = static_cast<int64_t>(grown - kept.capacity);
    if (kept.pool != nullptr && kept.pool->fetch_sub(add) < add) {
      kept.pool->fetch_add(add);
      kept.limit_rows = y;
      return false;
    }
    void* more = std::realloc(kept.raster.get(), grown);
    if (more == nullptr) {
      if (kept.pool != nullptr) kept.pool->fetch_add(add);
      kept.limit_rows = y;
      return false;
    }
    if (kept.pool != nullptr) kept.pooled += add;
    static_cast<void>(kept.raster.release());
    kept.raster.reset(static_cast<uint8_t*>(more));
    kept.capacity = grown;
  }
  std::memset(kept.raster.get() + static_cast<size_t>(y) * row_bytes, 0, row_bytes);
  kept.rows = y + 1;
  return true;
}

// The probe's end test: where a tail of zero bytes may start (the data's end when none may), and
// the fewest rows it takes.
struct EndTest {
  const uint8_t* zero_from;
  int32_t min_rows;
};

// The end test that `limits` asks for (the data's end and one row without it); starts its count
// of the rows done.
inline EndTest probe_end_test(const uint8_t* compressed_input, int32_t compressed_length,
                              ProbeLimits* limits) {
  EndTest end{compressed_input + compressed_length, 1};
  if (limits != nullptr) {
    if (limits->nonzero_end >= 0 && limits->nonzero_end < compressed_length) {
      end.zero_from = compressed_input + limits->nonzero_end;
    }
    end.min_rows = limits->min_rows;
    limits->rows_done = 0;
  }
  return end;
}

// Where the probe decodes row y and where the row above it is: the kept raster while it takes
// rows, else the two rows used in turn (cleared here).
[[gnu::always_inline]] inline void probe_row_place(KeptRows* kept, uint8_t* two_rows, int32_t pitch,
                                                   int32_t y, uint8_t*& row, const uint8_t*& prev) {
  if (kept != nullptr && y == kept->rows && keep_row(*kept, y, pitch)) {
    // Kept rows lie in order, each under the one before.
    row = kept->raster.get() + static_cast<ptrdiff_t>(y) * pitch;
    prev = y >= 1 ? row - pitch : nullptr;
    return;
  }
  row = two_rows + (y & 1) * pitch;
  // The first row after the kept ones has the last of them above it.
  prev = kept != nullptr && y == kept->rows && y >= 1
             ? kept->raster.get() + static_cast<ptrdiff_t>(y - 1) * pitch
             : two_rows + ((y + 1) & 1) * pitch;
  for (int32_t i = 0; i < pitch; ++i) row[i] = 0;
}

// Tells `limits` (when given) that rows 0 to y are decoded.
inline void count_rows_done(ProbeLimits* limits, int32_t y) {
  if (limits == nullptr) return;
  limits->rows_done = y + 1;
  if (limits->rows_seen != nullptr) limits->rows_seen->store(y + 1, std::memory_order_relaxed);
}

// The whole decoder, inlined into each of its builds below. Needs width >= 3 and height >= 1.
// kProbe: raster_output is two rows of (width + 7) / 8 bytes used in turn, `align` is unused and
// `height` the most rows to try; *rows_found gets the first row count at which the code string
// ends exactly. A set `stop` (looked at after each row) ends the probe as if no row count fitted.
// With `kept`, the rows from the top go there instead of the two rows while it takes them.
template <Mode kMode>
[[gnu::always_inline]] inline int32_t decode_all(const uint8_t* compressed_input,
                                                 int32_t compressed_length, uint8_t* raster_output,
                                                 int32_t align, int32_t width, int32_t height,
                                                 int32_t* rows_found = nullptr,
                                                 const std::atomic<bool>* stop = nullptr,
                                                 KeptRows* kept = nullptr,
                                                 ProbeLimits* limits = nullptr) {
  constexpr bool kQuiet = kMode != Mode::kDecode;
  const int32_t pitch = kMode == Mode::kProbe ? (width + 7) / 8 : byte_pitch(width, align);
  const Tables& t = qfast::tables();

  bytestring codestring;
  // The byte string never writes through its buffer when it is only read from.
  bytestring_init(&codestring, const_cast<uint8_t*>(compressed_input), compressed_length,
                  compressed_length);
  Q_decoder_state coder;
  qfast::Source source;
  std::conditional_t<kQuiet, qplain::QuietReader, qplain::NoticeReader> reader{&codestring};
  qplain::dec_init(&coder, &codestring, reader);
  if constexpr (kQuiet) {
    if (reader.overrun) return ABIC_ERR_TRUNCATED;
    source.quiet = 1;
  }
  uint32_t ctx[128];
  for (uint32_t& w : ctx) w = t.word[0];

  Decoder d;
  d.load(coder, &source);
  EndTest end{compressed_input + compressed_length, 1};
  if constexpr (kMode == Mode::kProbe) {
    end = probe_end_test(compressed_input, compressed_length, limits);
  }
  uint32_t running = 0;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row;
    const uint8_t* prev;
    if constexpr (kMode == Mode::kProbe) {
      probe_row_place(kept, raster_output, pitch, y, row, prev);
    } else {
      row = raster_output + static_cast<ptrdiff_t>(y) * pitch;
      prev = y >= 1 ? row - pitch : nullptr;
    }
    if (y == 0) {
      decode_row<false>(t, d, ctx, running, row, prev, width);
    } else {
      decode_row<true>(t, d, ctx, running, row, prev, width);
    }
    if constexpr (kQuiet) {
      if constexpr (kMode == Mode::kProbe) count_rows_done(limits, y);
      if (source.overrun != 0) {
        if constexpr (kMode == Mode::kChecked) {
          redo_to_overrun(t, coder, raster_output, pitch, width, y);
          return ABIC_ERR_TRUNCATED;
        } else {
          return ABIC_ERR_TRAILING_DATA;
        }
      }
      if constexpr (kMode == Mode::kProbe) {
        if (y + 1 >= end.min_rows && d.at_end_before_zeros(end.zero_from)) {
          *rows_found = y + 1;
          return 0;
        }
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
          return ABIC_ERR_TRAILING_DATA;
        }
      }
    }
  }
  if constexpr (kMode == Mode::kProbe) return ABIC_ERR_TRAILING_DATA;
  if (reader.overrun || source.overrun != 0) return ABIC_ERR_TRUNCATED;
  return d.at_exact_end() ? 0 : ABIC_ERR_TRAILING_DATA;
}

// Each build of the decoder, one function per mode, so that every mode's hot loops are compiled
// on their own as the plain decode's always were.
template <Mode kMode>
[[gnu::noinline]] int32_t run_baseline(const uint8_t* data, int32_t length, uint8_t* raster,
                                       int32_t align, int32_t width, int32_t height,
                                       int32_t* rows_found, const std::atomic<bool>* stop,
                                       KeptRows* kept, ProbeLimits* limits) {
  return decode_all<kMode>(data, length, raster, align, width, height, rows_found, stop, kept,
                           limits);
}

#if ABIC_FAST_BMI
template <Mode kMode>
[[gnu::noinline]] ABIC_TARGET_BMI int32_t run_bmi(const uint8_t* data, int32_t length,
                                                  uint8_t* raster, int32_t align, int32_t width,
                                                  int32_t height, int32_t* rows_found,
                                                  const std::atomic<bool>* stop, KeptRows* kept,
                                                  ProbeLimits* limits) {
  return decode_all<kMode>(data, length, raster, align, width, height, rows_found, stop, kept,
                           limits);
}
#else
template <Mode kMode>
int32_t run_bmi(const uint8_t* data, int32_t length, uint8_t* raster, int32_t align, int32_t width,
                int32_t height, int32_t* rows_found, const std::atomic<bool>* stop, KeptRows* kept,
                ProbeLimits* limits) {
  return run_baseline<kMode>(data, length, raster, align, width, height, rows_found, stop, kept,
                             limits);
}
#endif

template <Mode kMode>
int32_t run(bool bmi, const uint8_t* data, int32_t length, uint8_t* raster, int32_t align,
            int32_t width, int32_t height, int32_t* rows_found = nullptr,
            const std::atomic<bool>* stop = nullptr, KeptRows* kept = nullptr,
            ProbeLimits* limits = nullptr) {
  return bmi ? run_bmi<kMode>(data, length, raster, align, width, height, rows_found, stop, kept,
                              limits)
             : run_baseline<kMode>(data, length, raster, align, width, height, rows_found, stop,
                                   kept, limits);
}

}  // namespace

int32_t decode_fast_baseline(const uint8_t* compressed_input, int32_t compressed_length,
                             uint8_t* raster_output, int32_t align, int32_t width, int32_t height) {
  // Rows of width 1 and 2 never place the lookahead; they take the per-pixel decoder.
  if (width < 3 || height <= 0) {
    return decode_plain(compressed_input, compressed_length, raster_output, align, width, height);
  }
  return run<Mode::kDecode>(false, compressed_input, compressed_length, raster_output, align, width,
                            height);
}

int32_t decode_fast_bmi(const uint8_t* compressed_input, int32_t compressed_length,
                        uint8_t* raster_output, int32_t align, int32_t width, int32_t height) {
  if (width < 3 || height <= 0) {
    return decode_plain(compressed_input, compressed_length, raster_output, align, width, height);
  }
  return run<Mode::kDecode>(true, compressed_input, compressed_length, raster_output, align, width,
                            height);
}

int32_t decode_checked_fast(bool bmi, const uint8_t* compressed_input, int32_t compressed_length,
                            uint8_t* raster_output, int32_t align, int32_t width, int32_t height) {
  // The fast decoder looks for the end of the data once a row, so past the end it may decide up
  // to a row of pixels for nothing (and clear them again); the per-pixel decoder stops at the
  // very decision. Rows wider than kWideRow, far beyond any page, take the per-pixel decoder, so
  // that what a decode does past the end stays small whatever width it is given.
  constexpr int32_t kWideRow = 1 << 20;
  if (width < 3 || height <= 0 || width > kWideRow) {
    return decode_checked_plain(compressed_input, compressed_length, raster_output, align, width,
                                height);
  }
  return run<Mode::kChecked>(bmi, compressed_input, compressed_length, raster_output, align, width,
                             height);
}

int32_t probe_height_fast(bool bmi, const uint8_t* compressed_input, int32_t compressed_length,
                          int32_t width, int32_t max_rows, uint8_t* two_rows, int32_t* height,
                          const std::atomic<bool>* stop, KeptRows* kept, ProbeLimits* limits) {
  // The raster of an earlier probe is used again: its rows are cleared as they are kept. At the
  // widths that keep none, it holds no row of this probe.
  if (kept != nullptr) kept->rows = 0;
  if (width < 3) {
    return probe_height_plain(compressed_input, compressed_length, width, max_rows, height, limits);
  }
  return run<Mode::kProbe>(bmi, compressed_input, compressed_length, two_rows, 1, width, max_rows,
                           height, stop, kept, limits);
}

}  // namespace abic
