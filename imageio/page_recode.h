// Coded pages read back and coded again in the forms a PDF page carries: Group 4 pages as JBIG2,
// grey pages with PNG predictors. The document in memory stays the pages as first coded, which
// every writer takes; the PDF writer recodes one page at a time as it writes it.
#ifndef ABIC_IMAGEIO_PAGE_RECODE_H
#define ABIC_IMAGEIO_PAGE_RECODE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "coded_page.h"

namespace abic::imageio {

// Decodes a Group 4 or grey page, calling `row` with each row from the top in the coded layout
// (coded_row_bytes(page.shape) bytes, pad bits 0); a non-empty string from `row` stops the read
// and is returned. Returns an empty string or the reason the data does not decode to the page.
std::string read_coded_rows(const CodedPage& page,
                            const std::function<std::string(const uint8_t*)>& row);

// A bi-level page as JBIG2: a JBIG2 page as it is, a Group 4 page decoded and coded again.
std::string recode_as_jbig2(const CodedPage& page, CodedPage& out);

// A grey page's rows each led by its PNG filter type (None, Sub, Up, Average or Paeth: the one of
// least absolute sum), deflated at zlib's level 9: the data of a PDF image with /FlateDecode and
// /Predictor 15, /Colors 1, /BitsPerComponent 4, /Columns width.
std::string png_predicted_flate(const CodedPage& page, std::vector<uint8_t>& out);

}  // namespace abic::imageio

#endif
