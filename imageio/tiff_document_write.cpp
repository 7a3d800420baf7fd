// Multi-page TIFF through libtiff: the coded pages go in as raw strips, so they are never coded
// again.
#include "tiff_document_write.h"

#include <tiffio.h>

#include <algorithm>

#include "format_libraries.h"
#include "tiff_memory.h"

namespace abic::imageio {

namespace {

// Classic TIFF addresses 4 GiB; past this much page data BigTIFF is used (the directories need a
// few hundred bytes a page more).
constexpr uint64_t kClassicLimit = (uint64_t{1} << 32) - (uint64_t{64} << 20);

// Sets the tags of one page's directory; the && chain stops at the first tag libtiff refuses and
// returns false. The strip data is stored as it comes, so these tags must describe the coding it
// already has: Group 4 with 0 as white for bi-level pages, Deflate with 0 as black for 4-bit grey.
// Rows per strip equals the height, which makes the page a single strip. The page number tag holds
// two 16-bit values, so index (from 0) and count both stop at 65535.
bool write_page_fields(TIFF* tif, const CodedPage& page, size_t index, size_t count) {
  const PageShape& s = page.shape;
  const bool bilevel = s.kind == PageKind::bilevel;
  return TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) &&
         TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(s.width)) &&
         TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(s.height)) &&
         TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 4) &&
         TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
         TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
         TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) &&
         TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                      bilevel ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK) &&
         TIFFSetField(tif, TIFFTAG_COMPRESSION,
                      bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_ADOBE_DEFLATE) &&
         TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(s.height)) &&
         TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(s.dpi.x)) &&
         TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(s.dpi.y)) &&
         TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
         TIFFSetField(tif, TIFFTAG_PAGENUMBER,
                      static_cast<uint16_t>(std::min<size_t>(index, 65535)),
                      static_cast<uint16_t>(std::min<size_t>(count, 65535)));
}

}  // namespace

std::string libs::write_tiff_document(const std::vector<CodedPage>& pages,
                                      const DocumentOutput& output) {
  if (pages.empty()) return "a document needs at least one page";
  // Every page is checked and its size added up before the file is opened, because the choice
  // between classic and BigTIFF needs the full total.
  uint64_t total = 0;
  for (const CodedPage& page : pages) {
    if (std::string e = check_page_shape(page.shape); !e.empty()) return e;
    if (page.data.empty()) return "a page has no coded data";
    if (page.shape.kind == PageKind::bilevel && page.coding != BilevelCoding::group4) {
      return "a TIFF document takes bi-level pages as CCITT Group 4 only";
    }
    total += page.data.size();
  }
  TiffInMemory file;
  // "w8" asks libtiff for BigTIFF. The limit is 4294967296 - 67108864 = 4227858432 bytes, and a
  // total of exactly that still gives a classic file.
  if (!file.open(total > kClassicLimit ? "w8" : "w")) return file.failure("cannot write TIFF");
  TIFF* tif = file.tif();
  for (size_t i = 0; i < pages.size(); ++i) {
    const CodedPage& page = pages[i];
    // The tags go in before the strip they describe, and TIFFWriteDirectory then ends this page so
    // that the next one starts a new directory.
    if (!write_page_fields(tif, page, i, pages.size()) ||
        TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(page.data.data()),
                          static_cast<tmsize_t>(page.data.size())) < 0 ||
        !TIFFWriteDirectory(tif)) {
      return file.failure("cannot write TIFF page " + std::to_string(i + 1));
    }
  }
  // Closing comes before the bytes are fetched. `output` gets the whole document in one call, and
  // is not called at all if an earlier step failed.
  if (!file.close()) return file.failure("cannot write TIFF");
  const std::vector<uint8_t>& bytes = file.bytes();
  if (!output(bytes.data(), bytes.size())) return "cannot write the TIFF document";
  return {};
}

}  // namespace abic::imageio
