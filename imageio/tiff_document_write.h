// Multi-page TIFF documents from coded pages: each page one directory with its Group 4 or Deflate
// data as it stands, its page number and its resolution.
#ifndef ABIC_IMAGEIO_TIFF_DOCUMENT_WRITE_H
#define ABIC_IMAGEIO_TIFF_DOCUMENT_WRITE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "coded_page.h"

namespace abic::imageio {

// Where a document's bytes go, in order; returns false when they cannot be written.
using DocumentOutput = std::function<bool(const uint8_t* data, size_t size)>;

// Writes the pages, in order, as one TIFF: bi-level pages CCITT Group 4 min-is-white, grey pages
// 4-bit min-is-black with Deflate, each in one strip, with NewSubfileType page, PageNumber (index
// from 0 and the page count), XResolution, YResolution and ResolutionUnit inch. The file is made
// in memory (libtiff links the directories by seeking back) and then given to `output`; a
// document whose data passes 4 GiB is written as BigTIFF. Returns an empty string or a one-line
// reason; on failure `output` has been given nothing, or (when it failed) part of the file.
std::string write_tiff_document(const std::vector<CodedPage>& pages, const DocumentOutput& output);

}  // namespace abic::imageio

#endif
