// The build of the tool that writes PDF itself, through qpdf.
#include "pdf_writer.h"

#include "../../ocr/text_layer.h"

namespace abic::tool {

namespace {

// Shared by the whole process and read without a lock, so set_pdf_settings has to run before any
// thread writes pages. These defaults hold if it is not called.
imageio::PdfImages pdf_images = imageio::PdfImages::jbig2;
bool pdf_a = false;

}  // namespace

imageio::BilevelCoding pdf_page_coding() {
  return pdf_images == imageio::PdfImages::jbig2 ? imageio::BilevelCoding::jbig2
                                                 : imageio::BilevelCoding::group4;
}

void set_pdf_settings(imageio::PdfImages images, bool pdfa) {
  pdf_images = images;
  pdf_a = pdfa;
}

// Empty means the caller may go on: the writer is linked in, so this build has no other program to
// run and no use for the command line.
std::string ensure_pdf_writer() {
  return {};
}

void keep_command_line(char**) {}

std::string write_pdf_output(const std::vector<imageio::CodedPage>& pages,
                             const imageio::DocumentOutput& output,
                             const std::vector<ocr::PageText>& texts) {
  imageio::PdfOptions options;
  options.images = pdf_images;
  options.pdfa = pdf_a;
  // A bad date returns here, before the writer is called, so no document is begun.
  if (std::string e = imageio::source_date_epoch(options.date); !e.empty()) return e;
  return ocr::write_searchable_pdf(pages, texts, options, output);
}

std::string describe_pdf_input(const std::vector<uint8_t>& data,
                               std::vector<imageio::PdfPageFacts>& pages) {
  return imageio::describe_pdf(data.data(), data.size(), pages);
}

}  // namespace abic::tool
