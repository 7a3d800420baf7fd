// The PDF writer as a module of its own, loaded by the shared-library build of the tool only when
// a command writes PDF (pdf_loaded.cpp): qpdf, and gnutls behind it, are mapped by those commands
// alone, and every other command starts without them.
#include <string>
#include <vector>

#include "../../imageio/coded_page.h"
#include "../../imageio/pdf_write.h"

// Writes the pages as one PDF to `output`, dated by SOURCE_DATE_EPOCH when it is set (and refused
// when it is not a date); `error` gets an empty string or the reason. Both sides are this one
// build, so the C++ values pass as they are.
extern "C" __attribute__((visibility("default"))) void abic_pdf_module_write(
    const std::vector<abic::imageio::CodedPage>* pages, const abic::imageio::DocumentOutput* output,
    std::string* error) {
  abic::imageio::PdfOptions options;
  *error = abic::imageio::source_date_epoch(options.date);
  if (error->empty()) *error = abic::imageio::write_pdf(*pages, options, *output);
}
