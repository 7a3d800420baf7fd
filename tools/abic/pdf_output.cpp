// The PDF documents of the tool, written in every build by imageio's own writer.
#include "pdf_writer.h"

#include "../../ocr/text_layer.h"

namespace abic::tool {

namespace {

// Set by set_pdf_settings and read by both functions below without a lock, so the settings must be
// final before pages are coded; a later change could leave pages coded one way and the document
// written another.
imageio::PdfImages pdf_images = imageio::PdfImages::jbig2;
bool pdf_a = false;

}  // namespace

void set_pdf_settings(imageio::PdfImages images, bool pdfa) {
  pdf_images = images;
  pdf_a = pdfa;
}

imageio::BilevelCoding pdf_page_coding() {
  return pdf_images == imageio::PdfImages::jbig2 ? imageio::BilevelCoding::jbig2
                                                 : imageio::BilevelCoding::group4;
}

std::string write_pdf_output(const std::vector<imageio::CodedPage>& pages,
                             const imageio::DocumentOutput& output,
                             const std::vector<ocr::PageText>& texts) {
  imageio::PdfOptions options;
  options.images = pdf_images;
  options.pdfa = pdf_a;
  // Fills options.date, or returns the reason before write_searchable_pdf is reached.
  if (std::string e = imageio::source_date_epoch(options.date); !e.empty()) return e;
  return ocr::write_searchable_pdf(pages, texts, options, output);
}

}  // namespace abic::tool
