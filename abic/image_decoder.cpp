#include <cstddef>
#include <new>
#include <type_traits>
#include <vector>

#include <abic/coder.h>
#include <abic/common.h>
#include "../common/error.h"
#include "../core/qplain.h"
#include "context.h"
#include "image_coders.h"

namespace abic {

namespace {

// What a run of the per-pixel decoder is for; see the fast decoder's modes.
enum class Mode { kDecode, kChecked, kProbe };

// The per-pixel image decoder: one decision per pixel, the lookahead walked bit by bit. kProbe
// stops at the first row count where the code string ends exactly; it writes its rows to the two
// rows of raster_output in turn ((width + 7) / 8 bytes each), and at widths 1 and 2, where the
// lookahead is never placed, to none (raster_output NULL).
template <Mode kMode>
int32_t decode_pixels(const uint8_t* compressed_input, int32_t compressed_length,
                      uint8_t* raster_output, int32_t align, int32_t width, int32_t height,
                      int32_t* rows_found = nullptr, ProbeLimits* limits = nullptr) {
  constexpr bool kQuiet = kMode != Mode::kDecode;
  const int32_t pitch = kMode == Mode::kProbe ? (width + 7) / 8 : byte_pitch(width, align);
  bytestring codestring;
  // The byte string never writes through its buffer when it is only read from.
  bytestring_init(&codestring, const_cast<uint8_t*>(compressed_input), compressed_length,
                  compressed_length);
  Q_decoder_state decoder;
  // The image decoder reads with the byte string's notice, and tells at the end whether it read
  // past the end or how the code string ended.
  std::conditional_t<kQuiet, qplain::QuietReader, qplain::NoticeReader> reader{&codestring};
  qplain::dec_init(&decoder, &codestring, reader);
  if constexpr (kQuiet) {
    if (reader.overrun) return ABIC_ERR_TRUNCATED;
  }
  Q_context_record contexts[128];
  for (Q_context_record& c : contexts) Q_context_init(&c);

  // One running context for the whole image; the lookahead reads the pixels already decoded into
  // the output and is first placed after pixel width - 3 of row 0 (before, it reads 0).
  // The probe's end test (see ProbeLimits).
  int32_t zero_from = compressed_length;
  int32_t min_rows = 1;
  if (limits != nullptr) {
    if (limits->nonzero_end >= 0 && limits->nonzero_end < compressed_length) {
      zero_from = limits->nonzero_end;
    }
    min_rows = limits->min_rows;
    limits->rows_done = 0;
  }
  uint32_t c = 0;
  Lookahead la(nullptr);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row;
    if constexpr (kMode == Mode::kProbe) {
      // The lookahead walks the row above from the point where it wrapped into it, so the two
      // rows need not lie in order.
      row = raster_output != nullptr ? raster_output + (y & 1) * pitch : nullptr;
      for (int32_t i = 0; row != nullptr && i < pitch; ++i) row[i] = 0;
    } else {
      row = raster_output + static_cast<ptrdiff_t>(y) * pitch;
    }
    uint8_t* out = row;
    uint32_t mask = 0x80;
    for (int32_t x = 0; x < width; ++x) {
      if (c > 127) error(1, "ctxt range error");
      const int32_t b = qplain::decode(&decoder, &contexts[c], reader);
      if (b < 0 || b > 1) error(1, "decoded_bit range error");
      if (kMode != Mode::kProbe || out != nullptr) {
        if (b == 1) *out |= static_cast<uint8_t>(mask);
      }
      if constexpr (kMode == Mode::kChecked) {
        if (reader.overrun) return ABIC_ERR_TRUNCATED;
      }
      if constexpr (kMode == Mode::kProbe) {
        if (reader.overrun) {
          if (limits != nullptr) limits->rows_done = y + 1;
          return ABIC_ERR_TRAILING_DATA;
        }
      }
      mask >>= 1;
      if (mask == 0) {
        mask = 0x80;
        ++out;
      }
      c = next_context(c, la.after(x, width, row), static_cast<uint32_t>(b));
    }
    if constexpr (kMode == Mode::kProbe) {
      if (limits != nullptr) limits->rows_done = y + 1;
      if (y + 1 >= min_rows && qplain::at_end_before_zeros(decoder, reader, zero_from)) {
        *rows_found = y + 1;
        return 0;
      }
    }
  }
  if constexpr (kMode == Mode::kProbe) return ABIC_ERR_TRAILING_DATA;
  if (reader.overrun) return ABIC_ERR_TRUNCATED;
  return qplain::at_exact_end(decoder, reader) ? 0 : ABIC_ERR_TRAILING_DATA;
}

}  // namespace

int32_t decode_plain(const uint8_t* compressed_input, int32_t compressed_length,
                     uint8_t* raster_output, int32_t align, int32_t width, int32_t height) {
  return decode_pixels<Mode::kDecode>(compressed_input, compressed_length, raster_output, align,
                                      width, height);
}

int32_t decode_checked_plain(const uint8_t* compressed_input, int32_t compressed_length,
                             uint8_t* raster_output, int32_t align, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  return decode_pixels<Mode::kChecked>(compressed_input, compressed_length, raster_output, align,
                                       width, height);
}

int32_t probe_height_plain(const uint8_t* compressed_input, int32_t compressed_length,
                           int32_t width, int32_t max_rows, int32_t* height, ProbeLimits* limits) {
  if (width < 1) error(1, "probe_height_plain: width %d is below 1", width);
  *height = 0;
  if (width <= 2) {
    return decode_pixels<Mode::kProbe>(compressed_input, compressed_length, nullptr, 1, width,
                                       max_rows, height, limits);
  }
  std::vector<uint8_t> rows;
  try {
    rows.resize(2 * static_cast<size_t>((static_cast<int64_t>(width) + 7) / 8));
  } catch (const std::bad_alloc&) {
    return ABIC_ERR_NO_MEMORY;
  }
  return decode_pixels<Mode::kProbe>(compressed_input, compressed_length, rows.data(), 1, width,
                                     max_rows, height, limits);
}

}  // namespace abic
