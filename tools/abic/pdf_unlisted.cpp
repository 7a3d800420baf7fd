// The static build of the tool: qpdf, the reader of PDF files, cannot be linked into it, so info
// says of a PDF that this build does not list its pages (the shared-library build does).
#include "pdf_writer.h"

namespace abic::tool {

std::string pdf_listing_unavailable() {
  return "this static build of abic reads no PDF (the shared-library build lists its pages)";
}

std::string describe_pdf_input(const std::vector<uint8_t>&, std::vector<imageio::PdfPageFacts>&) {
  return pdf_listing_unavailable();
}

}  // namespace abic::tool
