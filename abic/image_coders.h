// The two forms of the image coders inside the library: the fast forms that abic_encode and
// abic_decode use, and the plain per-pixel forms they must always agree with byte for byte.
#ifndef ABIC_ABIC_IMAGE_CODERS_H
#define ABIC_ABIC_IMAGE_CODERS_H

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

// The BMI forms are compiled with these instructions enabled for their whole body.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ABIC_FAST_BMI 1
#define ABIC_TARGET_BMI __attribute__((target("bmi,bmi2,lzcnt,movbe")))
#else
#define ABIC_FAST_BMI 0
#define ABIC_TARGET_BMI
#endif

namespace abic {

// Same arguments and outputs as abic_encode / abic_decode, without the argument checks. The
// decoders (here and below) return how the code string ended, as abic_decode_checked tells it,
// but decode every row whatever the data: 0, ABIC_ERR_TRUNCATED or ABIC_ERR_TRAILING_DATA.
int32_t encode_fast(const uint8_t* raster_image, int32_t align, int32_t width, int32_t height,
                    uint8_t* compressed_output, int32_t* compressed_length);
int32_t decode_fast(const uint8_t* compressed_input, int32_t compressed_length,
                    uint8_t* raster_output, int32_t align, int32_t width, int32_t height);

// Each fast coder is built twice: for the x86-64 baseline, and on x86-64 with GCC once more for
// processors with BMI1, BMI2, LZCNT and MOVBE, whose shifts by a count in any register and
// byte-swapping loads shorten the hot loops. encode_fast and decode_fast (dispatch.cpp, beside
// abic_encode and abic_decode) take the second where the processor has those instructions; both
// give the same output bytes. Elsewhere the second form is the first.
int32_t encode_fast_baseline(const uint8_t* raster_image, int32_t align, int32_t width,
                             int32_t height, uint8_t* compressed_output,
                             int32_t* compressed_length);
int32_t encode_fast_bmi(const uint8_t* raster_image, int32_t align, int32_t width, int32_t height,
                        uint8_t* compressed_output, int32_t* compressed_length);
int32_t decode_fast_baseline(const uint8_t* compressed_input, int32_t compressed_length,
                             uint8_t* raster_output, int32_t align, int32_t width, int32_t height);
int32_t decode_fast_bmi(const uint8_t* compressed_input, int32_t compressed_length,
                        uint8_t* raster_output, int32_t align, int32_t width, int32_t height);
// True when the BMI forms are separate builds and this processor runs them.
bool fast_bmi_in_use();

// The rows a probe keeps from the top of the image, (width + 7) / 8 bytes each, so that a fit can
// be ranked from its pixels without being decoded again. The probe keeps rows while there are at
// most limit_rows of them; `rows` tells how many it holds (the rows from there on went through
// the two scratch rows). The raster grows as rows come (doubling, at most limit_rows rows), so
// that memory keeps in step with the rows decoded, and it stays for the next probe with the same
// KeptRows: a search keeps one a thread instead of making and freeing one a width. Each row is
// cleared as it is kept. When the raster cannot grow, no further row is kept.
struct KeptRows {
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t[], Free> raster;
  size_t capacity = 0;  // bytes of `raster`
  // When given, bytes that the raster may grow by, shared with other KeptRows: growth is taken
  // from it (and counted in `pooled`), and the raster stops growing when it has too few.
  std::atomic<int64_t>* pool = nullptr;
  int64_t pooled = 0;
  int32_t limit_rows = 0;
  int32_t rows = 0;
};

// abic_decode_checked and abic_probe_height on the fast decoder: `bmi` picks the BMI build (false
// for the baseline). probe_height_fast needs two rows of (width + 7) / 8 bytes as its memory; a
// `stop` flag, when given, is looked at after every row at widths of 3 and more and ends the probe
// with ABIC_ERR_TRAILING_DATA once set (another thread may set it). With `kept` (widths of 3 and
// more), the rows from the top are kept there as they are decoded; the result is the same.
int32_t decode_checked_fast(bool bmi, const uint8_t* compressed_input, int32_t compressed_length,
                            uint8_t* raster_output, int32_t align, int32_t width, int32_t height);
// What a probe looks for beyond the first exact end, and what it tells of its work. A probe
// with these takes the first row count of min_rows or more after which the code string ends
// exactly, where "ends exactly" allows a tail of zero bytes: with nonzero_end below the data's
// length (every byte from nonzero_end on is 0), the code string may end anywhere from
// nonzero_end on, the zero bytes after it being padding (reading them decides the same as
// reading past the end of the code string). rows_done gets how many rows were decoded.
struct ProbeLimits {
  int32_t min_rows = 1;
  int32_t nonzero_end = -1;  // -1: the data's length (no padding allowed)
  int32_t rows_done = 0;     // out
  // When given, also gets the rows decoded after each row, for another thread to read.
  std::atomic<int32_t>* rows_seen = nullptr;
};

int32_t probe_height_fast(bool bmi, const uint8_t* compressed_input, int32_t compressed_length,
                          int32_t width, int32_t max_rows, uint8_t* two_rows, int32_t* height,
                          const std::atomic<bool>* stop = nullptr, KeptRows* kept = nullptr,
                          ProbeLimits* limits = nullptr);

// One Q_encode / Q_decode call per pixel, with the running context walked pixel by pixel.
int32_t encode_plain(const uint8_t* raster_image, int32_t align, int32_t width, int32_t height,
                     uint8_t* compressed_output, int32_t* compressed_length);
int32_t decode_plain(const uint8_t* compressed_input, int32_t compressed_length,
                     uint8_t* raster_output, int32_t align, int32_t width, int32_t height);
// The same decisions through the quiet reader: abic_decode_checked's results and raster, and
// the row count that abic_probe_height finds (at most max_rows rows are tried): abic_probe_height
// itself at widths 1 and 2, which need no raster, and the reference the fast probe is tested
// against at every other width, where it keeps two rows (ABIC_ERR_NO_MEMORY when they cannot be
// had).
int32_t decode_checked_plain(const uint8_t* compressed_input, int32_t compressed_length,
                             uint8_t* raster_output, int32_t align, int32_t width, int32_t height);
int32_t probe_height_plain(const uint8_t* compressed_input, int32_t compressed_length,
                           int32_t width, int32_t max_rows, int32_t* height,
                           ProbeLimits* limits = nullptr);

// Contexts that stay the same after a pixel whose value is their bit 0 and a lookahead pixel that
// is their bit 2: all white around (0), all black (127), a black row under white (3) and a white
// row under black (124).
constexpr bool is_run_context(uint32_t c) {
  return c == 0 || c == 127 || c == 3 || c == 124;
}

// 1 for the contexts that repeat, else 0: one load instead of four comparisons in the hot loops.
inline constexpr struct RunContextTable {
  uint8_t v[128];
  constexpr uint32_t operator[](uint32_t c) const { return v[c]; }
} kRunContext = [] {
  RunContextTable t{};
  for (uint32_t c = 0; c < 128; ++c) t.v[c] = is_run_context(c) ? 1 : 0;
  return t;
}();

// A batch in a context that repeats is tried only where it covers this many pixels at least, as
// far as the bit windows of the pixel loops show: shorter runs cost less pixel by pixel than a
// batch whose end is mispredicted.
inline constexpr int kBatchFrom = 8;

}  // namespace abic

#endif
