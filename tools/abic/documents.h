// Documents: the pages of one PDF or multi-page TIFF, held coded (never as rasters) until the
// last page has proved whole, then written as one file that appears only when complete.
#ifndef ABIC_TOOLS_DOCUMENTS_H
#define ABIC_TOOLS_DOCUMENTS_H

#include <optional>
#include <string>
#include <vector>

#include "../../decoding/decode_abic.h"
#include "../../imageio/coded_page.h"
#include "../../imageio/output_file.h"
#include "../../imageio/page_resolution.h"
#include "json.h"

namespace abic::tool {

enum class DocumentFormat { pdf, tiff };

// The document format of a name given to --to ("pdf", "tif", "tiff") or of a file name's
// extension (.pdf, .tif, .tiff, in any case). False when it names none.
bool document_format_named(const std::string& name, DocumentFormat& format);
bool document_format_for(const std::string& path, DocumentFormat& format);
const char* document_extension(DocumentFormat format);  // "pdf" or "tif"

// Codes the rows of a decode as one page of a document: begin() takes the size and kind from the
// decode, the resolution and the coding of bi-level pages from the constructor.
class CodedPageSink : public decoding::RowSink {
 public:
  explicit CodedPageSink(imageio::Dpi dpi,
                         imageio::BilevelCoding coding = imageio::BilevelCoding::group4)
      : dpi_(dpi), coding_(coding) {}

  std::string begin(const imageio::ImageHeader& header) override;
  std::string put(const uint8_t* row) override { return coder_.put(row); }
  std::string finish() override { return coder_.finish(page_); }

  // The page, once finished.
  imageio::CodedPage& page() { return page_; }

 private:
  imageio::Dpi dpi_;
  imageio::BilevelCoding coding_;
  imageio::PageCoder coder_;
  imageio::CodedPage page_;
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

// Adds "xdpi", "ydpi" and "dpi_reason" to a --json line.
void add_dpi_json(JsonObject& line, const PageDpi& dpi);

// Why a manifest's document name cannot name a file in the output folder, or "": it must be a
// plain file name (no '/', not "." or "..", no control characters) of at most 200 bytes.
std::string check_document_name(const std::string& name);

// Decodes `data` as one page of `header`'s size and kind at `dpi`, on the decode road (with the
// size check as `request` asks), into `page`. Returns an empty string or the reason; `notice`
// gets what the decode had to say of data it let through. A bi-level page is coded as `coding`
// says (JBIG2 only for a PDF: see pdf_page_coding).
std::string decode_page(const std::vector<uint8_t>& data, const decoding::DecodeRequest& request,
                        const imageio::Dpi& dpi, imageio::CodedPage& page, std::string& notice,
                        imageio::BilevelCoding coding = imageio::BilevelCoding::group4);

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
