// A lossless JBIG2 page coder (ITU-T T.88): the page as one generic region, MQ coded, with any of
// the four templates, its adaptive pixels anywhere they may be, typical prediction on or off, and
// a choice of them for each page. See generic_region.cpp.
#ifndef ABIC_JBIG2_GENERIC_REGION_H
#define ABIC_JBIG2_GENERIC_REGION_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mq_encoder.h"

namespace abic::jbig2 {

// How a generic region forms each pixel's context: one of the four templates (0 with 16 pixels,
// 1 with 13, 2 and 3 with 10), the places of its adaptive pixels relative to the pixel coded, and
// whether typical prediction (TPGDON) is on. Every valid one is decoded exactly by jbig2dec and
// poppler; PDF.js 4 only where typical prediction is off or the adaptive pixels are nominal (see
// kDefault in generic_region.cpp).
struct RegionTemplate {
  uint8_t number = 0;
  bool typical = true;
  // (x, y) of A1 to A4; templates 1 to 3 have A1 alone. Each x from -128 to 127 and y from -128
  // to 0, and left of the pixel (x < 0) where y is 0: pixels already coded.
  std::array<int8_t, 8> at = {3, -1, -3, -1, 2, -2, -2, -2};

  // The template with its nominal adaptive pixels, typical prediction on.
  static RegionTemplate nominal(uint8_t number);
  // Whether the number and every adaptive pixel it uses are within the limits above.
  bool valid() const;
  int adaptive_pixels() const { return number == 0 ? 4 : 1; }
  bool operator==(const RegionTemplate&) const = default;
};

// Codes a page a row at a time, from the top, into the embedded stream that PDF's /JBIG2Decode
// takes: a page information segment and an immediate generic region segment, with no file header
// and no end-of-page segment. The coder holds a few rows and the code: the rows its adaptive
// pixels reach, and, while it chooses the page's template, the first rows up to kSampleBytes.
class GenericRegionEncoder {
 public:
  // How rows are coded. Both give the same bytes: `fast` forms contexts incrementally from row
  // words and codes runs in one context in one step; `plain` forms each pixel's context from its
  // neighbours and codes one decision at a time, the form the fast one is checked against.
  enum class Path { fast, plain };

  // The rows, in bytes, held to choose a page's template from (a whole page where it is smaller).
  static constexpr size_t kSampleBytes = size_t{4} << 20;

  explicit GenericRegionEncoder(Path path = Path::fast);
  ~GenericRegionEncoder();
  GenericRegionEncoder(const GenericRegionEncoder&) = delete;
  GenericRegionEncoder& operator=(const GenericRegionEncoder&) = delete;

  // Starts a page of width x height pixels (both from 1 to 2^31 - 1), its resolution in pixels
  // per metre across and down (0 where unknown). The first form codes with template 0 at its
  // nominal pixels, typical prediction on; the second with the template given, which must be
  // valid(); the third chooses the page's template from its first rows (see choose_template).
  // Throws std::invalid_argument for a template that is not valid(), and std::bad_alloc when out
  // of memory, as put() and finish() may.
  void begin(uint32_t width, uint32_t height, uint32_t x_ppm, uint32_t y_ppm);
  void begin(uint32_t width, uint32_t height, uint32_t x_ppm, uint32_t y_ppm,
             const RegionTemplate& region_template);
  void begin_choosing(uint32_t width, uint32_t height, uint32_t x_ppm, uint32_t y_ppm);

  // Codes the next row: (width + 7) / 8 bytes, the leftmost pixel in the most significant bit, a
  // set bit black. Bits after the last pixel are ignored. Returns false, coding nothing, when the
  // page has all its rows.
  bool put(const uint8_t* row);

  // Ends the page once it has all its rows and hands over the stream; returns false (and leaves
  // `stream` as it was) before then, or when the region's code would be 4 GiB or more.
  bool finish(std::vector<uint8_t>& stream);

  // The template the page is coded with: the one given, or once chosen, the choice.
  const RegionTemplate& region_template() const { return template_; }

 private:
  struct Held;
  void start(const RegionTemplate& region_template);
  void code_row(const uint8_t* row);
  void code_row_plain();
  void code_row_fast();
  void choose_and_code_held();

  Path path_;

  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t x_ppm_ = 0;
  uint32_t y_ppm_ = 0;
  uint32_t rows_in_ = 0;  // rows given: coded, or held while the template is chosen
  size_t row_bytes_ = 0;
  uint8_t last_mask_ = 0xFF;
  size_t length_at_ = 0;  // where the region segment's data length is written
  bool typical_ = false;  // whether the row before was coded as typical (LTP)
  RegionTemplate template_;
  std::unique_ptr<Held> held_;  // the rows held while the template is chosen
  std::vector<uint8_t> out_;
  // The rows the template reaches, the current one included, each with zero bytes either side;
  // row y - k of the page is rows_[(y - k) % held rows]. Rows above the page are white.
  std::vector<uint8_t> rows_;
  std::vector<uint8_t*> ring_;
  size_t white_rows_ = 0;  // white rows up to the current one, those above the page counted
  std::vector<MqContext> contexts_;
  MqEncoder coder_;
};

// Chooses a template for a page from rows of it (`rows` of `pitch` bytes, `height` of them, pad
// bits clear): two candidates code a sample of the rows, and the one for patterns that repeat is
// taken only where its code is clearly the shorter. Deterministic: the same rows give the same
// choice.
RegionTemplate choose_template(const uint8_t* rows, size_t pitch, uint32_t width, uint32_t height);

}  // namespace abic::jbig2

#endif
