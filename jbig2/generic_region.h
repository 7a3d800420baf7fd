// A lossless JBIG2 page coder (ITU-T T.88): the page as one generic region, template 0 with its
// nominal adaptive pixels, typical prediction on, MQ coded. See generic_region.cpp.
#ifndef ABIC_JBIG2_GENERIC_REGION_H
#define ABIC_JBIG2_GENERIC_REGION_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mq_encoder.h"

namespace abic::jbig2 {

// Codes a page a row at a time, from the top, into the embedded stream that PDF's /JBIG2Decode
// takes: a page information segment and an immediate generic region segment, with no file header
// and no end-of-page segment. The coder holds three rows and the code, never the page.
class GenericRegionEncoder {
 public:
  // How rows are coded. Both give the same bytes: `fast` forms contexts incrementally from row
  // words and codes runs in one context in one step; `plain` forms each pixel's context from its
  // neighbours and codes one decision at a time, the form the fast one is checked against.
  enum class Path { fast, plain };

  explicit GenericRegionEncoder(Path path = Path::fast);

  // Starts a page of width x height pixels (both from 1 to 2^31 - 1), its resolution in pixels
  // per metre across and down (0 where unknown). Throws std::bad_alloc when out of memory, as
  // put() and finish() may.
  void begin(uint32_t width, uint32_t height, uint32_t x_ppm, uint32_t y_ppm);

  // Codes the next row: (width + 7) / 8 bytes, the leftmost pixel in the most significant bit, a
  // set bit black. Bits after the last pixel are ignored. Returns false, coding nothing, when the
  // page has all its rows.
  bool put(const uint8_t* row);

  // Ends the page once it has all its rows and hands over the stream; returns false (and leaves
  // `stream` as it was) before then, or when the region's code would be 4 GiB or more.
  bool finish(std::vector<uint8_t>& stream);

 private:
  void code_row_plain();
  void code_row_fast();

  Path path_;

  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t rows_done_ = 0;
  size_t row_bytes_ = 0;
  uint8_t last_mask_ = 0xFF;
  size_t length_at_ = 0;  // where the region segment's data length is written
  bool typical_ = false;  // whether the row before was coded as typical (LTP)
  std::vector<uint8_t> out_;
  std::vector<uint8_t> rows_;  // three rows with zero bytes either side
  uint8_t* above2_ = nullptr;
  uint8_t* above1_ = nullptr;
  uint8_t* current_ = nullptr;
  std::vector<MqContext> contexts_;
  MqEncoder coder_;
};

}  // namespace abic::jbig2

#endif
