// Documents as the tool writes them: the page's resolution on a --json line, and the document
// file (PDF through the tool's PDF writer).
#ifndef ABIC_TOOLS_DOCUMENTS_H
#define ABIC_TOOLS_DOCUMENTS_H

#include <span>
#include <string>
#include <vector>

#include "../../archive/decode_step.h"
#include "../../archive/documents.h"
#include "../../imageio/coded_page.h"
#include "../../imageio/output_file.h"
#include "../../ocr/recognise.h"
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
// With `texts` (one a page), a PDF's pages carry them as invisible text layers; a text document
// is those texts alone (write_text_file), and takes no pages.
std::string write_document_file(const std::string& path, DocumentFormat format,
                                const std::vector<imageio::CodedPage>& pages, int64_t& bytes,
                                imageio::Placement placement = imageio::Placement::follow,
                                const std::vector<ocr::PageText>& texts = {});

// Writes the recognised text of a document's pages (ocr::document_text) at `path`, as
// write_document_file writes a document: whole or not at all.
std::string write_text_file(const std::string& path, const std::vector<ocr::PageText>& texts,
                            int64_t& bytes,
                            imageio::Placement placement = imageio::Placement::follow);

// Recognises a decoded page with this thread's engine for `languages`, opened when the thread
// first needs it (an engine serves one thread, and a worker keeps its engine for its pages).
// Returns an empty string or the reason.
std::string recognise_page(const std::string& languages, const imageio::Image& raster,
                           const imageio::Dpi& dpi, ocr::PageText& text);

// Decodes `data` with the tool's decoder into the output `path` as `choice` says: a PDF of one
// page at `dpi` (bi-level pages coded as the run's PDFs carry them; with settings.ocr, its text
// recognised and written as its text layer), or an image file (carrying
// `dpi` where its format holds one, when `carry_dpi`). `recorded_bytes` is the data's length as
// a manifest row records it (-1: none). Returns an empty string or the reason; `decoded` gets
// what the decode had to say (its notice and padding) and `bytes` the size of the file written.
std::string decode_output(std::span<const uint8_t> data, const imageio::ImageHeader& header,
                          const DecodeSettings& settings, const OutputChoice& choice,
                          const std::string& path, const PageDpi& dpi, bool carry_dpi,
                          int64_t recorded_bytes, decoding::DecodeResult& decoded, int64_t& bytes);

}  // namespace abic::tool

#endif
