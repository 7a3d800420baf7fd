// Documents as the tool writes them: the page's resolution on a --json line, and the document
// file (PDF through the tool's PDF writer).
#ifndef ABIC_TOOLS_DOCUMENTS_H
#define ABIC_TOOLS_DOCUMENTS_H

#include <string>
#include <vector>

#include "../../archive/documents.h"
#include "../../imageio/coded_page.h"
#include "../../imageio/output_file.h"
#include "json.h"

namespace abic::tool {

using namespace abic::archive;

// Adds "xdpi", "ydpi" and "dpi_reason" to a --json line.
void add_dpi_json(JsonObject& line, const PageDpi& dpi);

// Writes the pages as one document at `path` through an output file that appears only when
// complete: on failure nothing is left and a file that was there is as it was. PDF documents take
// their date from SOURCE_DATE_EPOCH when it is set. Returns an empty string or a one-line reason
// (naming the path when the file could not be written). `bytes` gets the file's size. A
// manifest's documents are files of the output folder (imageio::Placement::in_folder).
std::string write_document_file(const std::string& path, DocumentFormat format,
                                const std::vector<imageio::CodedPage>& pages, int64_t& bytes,
                                imageio::Placement placement = imageio::Placement::follow);

}  // namespace abic::tool

#endif
