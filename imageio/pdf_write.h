// Lossless PDF documents from coded pages, written as a stream: each page one image at the page's
// full size, bi-level pages as JBIG2 (/JBIG2Decode) or as their CCITT Group 4 data
// (/CCITTFaxDecode), grey pages as 4-bit DeviceGray with Flate and PNG predictors; optionally
// PDF/A-2b.
#ifndef ABIC_IMAGEIO_PDF_WRITE_H
#define ABIC_IMAGEIO_PDF_WRITE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "coded_page.h"
#include "tiff_document_write.h"

namespace abic::imageio {

// How bi-level pages are carried: as JBIG2 (Group 4 pages coded again, a page at a time, as the
// document is written) or as their Group 4 data as it stands (JBIG2 pages are kept as JBIG2).
enum class PdfImages { jbig2, g4 };

// The coding a name used by the tool and Python gives ("jbig2", "g4"); false if it names none.
// Inline, as the static build of the tool reads the option without linking the PDF writer.
inline bool pdf_images_named(const std::string& name, PdfImages& images) {
  if (name != "jbig2" && name != "g4") return false;
  images = name == "jbig2" ? PdfImages::jbig2 : PdfImages::g4;
  return true;
}

struct PdfOptions {
  // The document information's /Producer; empty: "abic" and the library's version.
  std::string producer;
  // Seconds since 1970 for /CreationDate and /ModDate; without it the document carries no time,
  // so the same pages give the same bytes.
  std::optional<int64_t> date;
  PdfImages images = PdfImages::jbig2;
  // PDF/A-2b: XMP metadata agreeing with /Info, an output intent with a grey ICC profile.
  bool pdfa = false;
};

// Reads SOURCE_DATE_EPOCH: unset or empty leaves `date` empty; else it must be a whole number of
// seconds from 0 up to the end of the year 9999. Returns an empty string or the reason.
std::string source_date_epoch(std::optional<int64_t>& date);

// A page's box: its sides in user units of `user_unit` points each (1, or above 1 for pages
// whose side would be over 14,400 points), both from 3 to 14,400 and rounded down to 4 decimals,
// so a reader sizing the page at the image's resolution never gets a pixel more.
struct PdfPageBox {
  double user_unit = 1;
  double width = 0;
  double height = 0;
};

// The box of a page of width x 72 / x dpi by height x 72 / y dpi points. A page with a side
// under 3 points is scaled up, the image with it, until that side is 3; one over 14,400 points
// takes a user unit. Returns an empty string or why no PDF page can hold the image (its sides'
// ratio beyond 4,800 to 1).
std::string pdf_page_box(const PageShape& shape, PdfPageBox& box);

// One indirect object given to the writer: a dictionary's entries (without "<<" and ">>"), and,
// for a stream, its data, which the writer stores Flate-coded when `flate` is set (it adds
// /Length and /Filter itself).
struct PdfObject {
  std::string dict;
  bool stream = false;
  std::string data;
  bool flate = false;
};

// Content drawn over the pages' images, such as an invisible text layer, with one font that all
// pages share, embedded once in the document.
struct PdfOverlay {
  // The font's objects, given the number the first of them gets: the first is the font
  // dictionary, which the pages name in their /Font resources; the others follow it in order
  // (references among them are to `first` + their place in the list). Called once, before
  // anything is written.
  std::function<std::vector<PdfObject>(uint64_t first)> font;
  // Page `index`'s content (from 0), naming the font by the resource name `font`, in points of
  // the page at its resolution (width x 72 / x dpi across, from the bottom-left corner); empty
  // for none. Called once a page, as the page is written, so no more than one page's content is
  // held at a time. The writer maps it onto the page's box (which differs when the page was
  // scaled up or takes a user unit) and draws it after the image, in the page's one content
  // stream, Flate-coded; the image's stream is the same as without it.
  std::function<std::string(size_t index, const std::string& font)> content;
};

// Writes the pages, in order, as one PDF to `output`. Each page is its box, the image filling it,
// and, with `overlay`, that page's overlay content over it. No scripts, links or external
// references, and no fonts but the overlay's. The pages are streamed out one at a time: beyond
// the pages, the writer holds one recoded page, one page's overlay content, the overlay's font
// and 24 bytes a page. The file's /ID is made from its content (its CRC-32, Adler-32 and
// length), so equal pages, overlays and options give equal bytes. Returns an empty string or a
// one-line reason; on failure `output` has been given nothing or part of the file (see
// OutputFile for a file that appears only when whole).
std::string write_pdf(const std::vector<CodedPage>& pages, const PdfOptions& options,
                      const DocumentOutput& output, const PdfOverlay* overlay = nullptr);

}  // namespace abic::imageio

#endif
