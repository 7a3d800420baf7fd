// What a PDF file holds, read through qpdf: its pages, each with its size and the images it
// uses, so that a PDF (the tool's own documents among them) can be inspected without a viewer.
#ifndef ABIC_IMAGEIO_PDF_READ_H
#define ABIC_IMAGEIO_PDF_READ_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace abic::imageio {

struct PdfImageFacts {
  int64_t width = 0;  // pixels; 0 when the dictionary does not say
  int64_t height = 0;
  int bits = 0;              // /BitsPerComponent; 1 for an image mask; 0 when not given
  std::string colour_space;  // "DeviceGray", "DeviceRGB", "ICCBased", ...; empty when not given
  std::string encoding;      // the filters in order, "+" between them; "none" for none
  // The resolution of the image spread over the page's media box: width x 72 / the box's width
  // in points (and so for the height); 0 when the page has no usable box.
  double xdpi = 0;
  double ydpi = 0;
};

struct PdfPageFacts {
  double width_pt = 0;  // the media box, in points (1/72 inch)
  double height_pt = 0;
  std::vector<PdfImageFacts> images;  // the page's image resources, by their names' order
};

// Reads the PDF file `data` and lists its pages. Returns an empty string, or one sentence saying
// why the file cannot be read as PDF (damaged, encrypted with a password, ...).
std::string describe_pdf(const uint8_t* data, size_t size, std::vector<PdfPageFacts>& pages);

}  // namespace abic::imageio

#endif
