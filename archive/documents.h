// Documents: the pages of one PDF or multi-page TIFF, held coded (never as rasters) until the
// last page has proved whole; the document formats, the page sink, the resolution of a page and
// the names a document may take.
#ifndef ABIC_ARCHIVE_DOCUMENTS_H
#define ABIC_ARCHIVE_DOCUMENTS_H

#include <optional>
#include <string>
#include <vector>

#include "../decoding/decode_abic.h"
#include "../imageio/coded_page.h"
#include "../imageio/image.h"
#include "../imageio/page_resolution.h"

namespace abic::archive {

// The files a document's pages go into: a PDF, a multi-page TIFF, or the recognised text of its
// pages (their texts one after another, each ending in a form feed).
enum class DocumentFormat { pdf, tiff, text };

// The document format of a name given to --to ("pdf", "tif", "tiff") or of a file name's
// extension (.pdf, .tif, .tiff, in any case). False when it names none. The text is named apart
// (text_format_named), as it is asked for by --to alone and implies recognition.
bool document_format_named(const std::string& name, DocumentFormat& format);
bool document_format_for(const std::string& path, DocumentFormat& format);
const char* document_extension(DocumentFormat format);  // "pdf", "tif" or "txt"

// Whether --to names the recognised text ("txt", in any case).
bool text_format_named(const std::string& name);

// Codes the rows of a decode as one page of a document: begin() takes the size and kind from the
// decode, the resolution and the coding of bi-level pages from the constructor.
class CodedPageSink : public decoding::RowSink {
 public:
  explicit CodedPageSink(imageio::Dpi dpi,
                         imageio::BilevelCoding coding = imageio::BilevelCoding::group4)
      : dpi_(dpi), coding_(coding) {}

  // Also keeps the decoded raster in `raster` (rows of row_pitch bytes, set bits black), for a
  // reader of the page such as recognition; nullptr keeps none.
  void keep_raster(imageio::Image* raster) { raster_ = raster; }

  std::string begin(const imageio::ImageHeader& header) override;
  std::string put(const uint8_t* row) override;
  std::string finish() override { return coder_.finish(page_); }

  // The page, once finished.
  imageio::CodedPage& page() { return page_; }

 private:
  imageio::Dpi dpi_;
  imageio::BilevelCoding coding_;
  imageio::PageCoder coder_;
  imageio::CodedPage page_;
  imageio::Image* raster_ = nullptr;
  int32_t rows_kept_ = 0;
};

// The resolution of a page and where it came from: the page's own (a manifest row's xdpi and
// ydpi), else --dpi, else the resolution rule's for its size.
struct PageDpi {
  imageio::Dpi dpi;
  std::string reason;  // "the manifest's xdpi and ydpi", "--dpi", or the rule's reason
  bool given = false;  // from the manifest's row or --dpi, not the rule
};
PageDpi page_dpi(int32_t width, int32_t height, const std::optional<imageio::Dpi>& own,
                 const std::optional<imageio::Dpi>& option);

// The resolution an image file gave in inches or centimetres, as dots per inch to a hundredth
// of a dot; none when it gave none, gave only an aspect ratio, or gave values no decode takes.
// Manifest rows, restore commands and info all give it so. A metric resolution that a whole
// number of dots per inch rounds to, in whole dots a metre (as PNG keeps it), is that number:
// 11811 dots a metre is 300 dpi, not 299.9994, and 5906 is 150, not 150.01.
std::optional<imageio::Dpi> input_dpi(const imageio::Resolution& resolution);

// Whether a decoded image file of `format` carries the page's resolution: a TIFF always (the
// rule's when none was given), a PNG the one given (a manifest row's or --dpi), as its pHYs; a
// PNM file has no place for one.
bool carries_resolution(imageio::OutputFormat format, const PageDpi& dpi);

// The resolution as an image file carries it (dots per inch).
imageio::Resolution resolution_of(const imageio::Dpi& dpi);

// Why a manifest's document name cannot name a file in the output folder, or "": it must be a
// plain file name (no '/', not "." or "..", no control characters) of at most 200 bytes.
std::string check_document_name(const std::string& name);

}  // namespace abic::archive

#endif
