// qpdf's side of the tool as a module of its own, loaded by the shared-library build of the tool
// only when a command writes or reads a PDF (pdf_loaded.cpp): qpdf, and gnutls behind it, are
// mapped by those commands alone, and every other command starts without them.
#include <string>
#include <vector>

#include "../../imageio/coded_page.h"
#include "../../imageio/pdf_read.h"
#include "../../imageio/pdf_write.h"
#include "../../ocr/text_layer.h"

// Both sides are this one build, so the C++ values pass as they are.
#define ABIC_MODULE_ENTRY extern "C" __attribute__((visibility("default")))

// Writes the pages as one PDF to `output` carrying its pages as `images` (PDF/A-2b with `pdfa`),
// each with the invisible text layer of texts[i] (none when `texts` is empty),
// dated by SOURCE_DATE_EPOCH when it is set (and refused when it is not a date); `error` gets an
// empty string or the reason.
ABIC_MODULE_ENTRY void abic_pdf_module_write(const std::vector<abic::imageio::CodedPage>* pages,
                                             const std::vector<abic::ocr::PageText>* texts,
                                             abic::imageio::PdfImages images, bool pdfa,
                                             const abic::imageio::DocumentOutput* output,
                                             std::string* error) {
  abic::imageio::PdfOptions options;
  options.images = images;
  options.pdfa = pdfa;
  *error = abic::imageio::source_date_epoch(options.date);
  if (error->empty()) *error = abic::ocr::write_searchable_pdf(*pages, *texts, options, *output);
}

// imageio::describe_pdf.
ABIC_MODULE_ENTRY void abic_pdf_module_describe(const std::vector<uint8_t>* data,
                                                std::vector<abic::imageio::PdfPageFacts>* pages,
                                                std::string* error) {
  *error = abic::imageio::describe_pdf(data->data(), data->size(), *pages);
}
