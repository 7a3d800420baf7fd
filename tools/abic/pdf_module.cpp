// qpdf's side of the tool as a module of its own, loaded by the shared-library build of the tool
// only when info reads a PDF (pdf_loaded.cpp): qpdf, and gnutls behind it, are mapped by that
// command alone, and every other command starts without them.
#include <string>
#include <vector>

#include "../../imageio/pdf_read.h"
#include "../../imageio/tool_module.h"

// imageio::describe_pdf.
ABIC_MODULE_ENTRY void abic_pdf_module_describe(const std::vector<uint8_t>* data,
                                                std::vector<abic::imageio::PdfPageFacts>* pages,
                                                std::string* error) {
  *error = abic::imageio::describe_pdf(data->data(), data->size(), *pages);
}
