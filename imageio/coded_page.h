// Pages of a document held coded: a bi-level page as CCITT Group 4 data (or, for PDF, as a JBIG2
// stream), a grey page as its 4-bit rows compressed with Deflate (a zlib stream). Both the PDF and
// the multi-page TIFF writers take these bytes as they stand, so a document in memory is its coded
// pages, never its rasters, and every writer carries the same coding.
#ifndef ABIC_IMAGEIO_CODED_PAGE_H
#define ABIC_IMAGEIO_CODED_PAGE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image.h"
#include "page_resolution.h"

namespace abic::imageio {

// A page is bi-level or 4-bit grey, as an image is.
using PageKind = PixelKind;

// The shape of a page. Rows given to PageCoder::put are laid out as the codec's rasters: bi-level
// 1 bit a pixel, leftmost pixel in the most significant bit, a set bit black (unless
// zero_is_black); grey 4 bits a pixel, even pixels in the high nibble, 0 black to 15 white. Bits
// after the last pixel of a row are ignored.
struct PageShape {
  int32_t width = 0;
  int32_t height = 0;
  PageKind kind = PageKind::bilevel;
  bool zero_is_black = false;
  Dpi dpi;  // both above 0
};

// How a bi-level page is coded: CCITT Group 4, which every document writer takes, or JBIG2
// (lossless generic region), which only PDF carries.
enum class BilevelCoding { group4, jbig2 };

struct CodedPage {
  PageShape shape;  // zero_is_black is false: the data is coded with black as a set bit
  // bilevel: CCITT Group 4 (T.6) data, white as 0, ending with the end-of-block code;
  // grey4: a zlib stream of the rows at (width * 4 + 7) / 8 bytes each, 0 black, pad bits 0.
  // bilevel as jbig2: the embedded JBIG2 stream PDF's /JBIG2Decode takes (jbig2/).
  std::vector<uint8_t> data;
  BilevelCoding coding = BilevelCoding::group4;  // of bi-level pages
};

// Bytes of one row of the page in the coded layout: (width * bits + 7) / 8.
size_t coded_row_bytes(const PageShape& shape);

// Checks a page's shape: width and height from 1 to 2^31 - 1, a resolution from above 0 to
// kMaxDpi each way. Returns an empty string or the reason.
std::string check_page_shape(const PageShape& shape);

// Codes a page a row at a time: begin(), put() for each row from the top (the row need stay valid
// only during the call), finish(). Each returns an empty string or a one-line reason, after which
// the coder is done with. Bi-level rows go through the Group 4 encoder (g4/), whose bytes are
// libtiff's for the same rows, or through the JBIG2 encoder (jbig2/), as begin() asks; grey rows
// through zlib.
class PageCoder {
 public:
  PageCoder();
  ~PageCoder();
  PageCoder(const PageCoder&) = delete;
  PageCoder& operator=(const PageCoder&) = delete;

  std::string begin(const PageShape& shape, BilevelCoding coding = BilevelCoding::group4);
  std::string put(const uint8_t* row);
  std::string finish(CodedPage& page);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Codes a whole page held in memory: height rows, `pitch` bytes apart.
std::string code_page(const PageShape& shape, const uint8_t* rows, size_t pitch, CodedPage& page,
                      BilevelCoding coding = BilevelCoding::group4);

}  // namespace abic::imageio

#endif
