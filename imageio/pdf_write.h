// Lossless PDF documents from coded pages, through qpdf: each page one image at the page's full
// size, bi-level pages as their CCITT Group 4 data (/CCITTFaxDecode), grey pages as 4-bit
// DeviceGray with Flate, the data as it stands, never coded again.
#ifndef ABIC_IMAGEIO_PDF_WRITE_H
#define ABIC_IMAGEIO_PDF_WRITE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "coded_page.h"
#include "tiff_document_write.h"

namespace abic::imageio {

struct PdfOptions {
  // The document information's /Producer; empty: "abic" and the library's version.
  std::string producer;
  // Seconds since 1970 for /CreationDate and /ModDate; without it the document carries no time,
  // so the same pages give the same bytes.
  std::optional<int64_t> date;
};

// Reads SOURCE_DATE_EPOCH: unset or empty leaves `date` empty; else it must be a whole number of
// seconds from 0 up to the end of the year 9999. Returns an empty string or the reason.
std::string source_date_epoch(std::optional<int64_t>& date);

// Writes the pages, in order, as one PDF to `output`. A page is width x 72 / x dpi by
// height x 72 / y dpi points, the image filling it. No fonts, scripts, links or external
// references; objects packed in object streams; the file's /ID is made from its content, so equal
// pages and options give equal bytes. Returns an empty string or a one-line reason; on failure
// `output` has been given nothing or part of the file (see OutputFile for a file that appears only
// when whole).
std::string write_pdf(const std::vector<CodedPage>& pages, const PdfOptions& options,
                      const DocumentOutput& output);

}  // namespace abic::imageio

#endif
