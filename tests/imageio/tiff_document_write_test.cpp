// The multi-page TIFF writer and the page coder behind it: pages read back through libtiff pixel
// for pixel with their tags, and tiffinfo as a peer.
#include "imageio/tiff_document_write.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "document_pages.h"

namespace {

namespace fs = std::filesystem;
using abic::imageio::CodedPage;
using abic::imageio::PageCoder;
using abic::imageio::write_tiff_document;
using abic::test::code;
using abic::test::have_program;
using abic::test::make_page;
using abic::test::run;
using abic::test::SourcePage;
using PageKind = abic::imageio::PageKind;

// Three generated pages are coded, written by write_tiff_document into one TIFF file, and compared
// with their sources through libtiff, through tiffinfo's text and through a second write of the
// same pages. The fixture rebuilds pages and file for each of its tests, so none depends on
// another. The last test works without the fixture and drives PageCoder by hand in its order of
// calls: begin, one put per row, then finish. The calls under test answer with an empty string on
// success and a message otherwise.
std::string tiff_bytes(const std::vector<CodedPage>& pages) {
  std::string out;
  const std::string e = write_tiff_document(pages, [&](const uint8_t* data, size_t size) {
    out.append(reinterpret_cast<const char*>(data), size);
    return true;
  });
  // An EXPECT is used because ASSERT macros can only stand in functions that return void. After a
  // failed write the bytes gathered so far are still returned.
  EXPECT_EQ(e, "");
  return out;
}

class TiffDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string,
    // and dir_ is taken from it only after the call.
    std::string pattern = (fs::path(::testing::TempDir()) / "abic_tiffdoc_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The widths test row padding: 301 one-bit pixels take 38 bytes with 3 bits left over, 97
    // four-bit pixels take 49 bytes with half a byte left over, and 64 one-bit pixels fill 8 bytes
    // exactly.
    sources_ = {make_page(301, 203, PageKind::bilevel, {204, 196}, 1),
                make_page(97, 61, PageKind::grey4, {300, 300}, 2),
                make_page(64, 40, PageKind::bilevel, {204, 98}, 3, true)};
    for (const SourcePage& s : sources_) pages_.push_back(code(s));
    tif_ = dir_ / "doc.tif";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a test opens it.
    std::ofstream(tif_, std::ios::binary) << tiff_bytes(pages_);
  }
  void TearDown() override {
    // TearDown runs even when SetUp failed. The error_code overload keeps a failed removal from
    // throwing.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path dir_;
  fs::path tif_;
  std::vector<SourcePage> sources_;
  std::vector<CodedPage> pages_;
};

TEST_F(TiffDocument, PagesReadBackWithTheirTagsAndPixels) {
  TIFF* tif = TIFFOpen(tif_.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  for (size_t i = 0; i < sources_.size(); ++i) {
    const SourcePage& s = sources_[i];
    SCOPED_TRACE("page " + std::to_string(i + 1));
    const bool bilevel = s.shape.kind == PageKind::bilevel;
    uint32_t w = 0, h = 0, subfile = 0;
    // TIFFGetField writes through untyped variable arguments, so each variable must have exactly
    // the width libtiff uses for that tag; a wrong type would overwrite its neighbours or be half
    // filled.
    uint16_t bps = 0, compression = 0, photometric = 0, unit = 0, page = 0, pages = 0;
    float xres = 0, yres = 0;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w));
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h));
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps));
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression));
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric));
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres));
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres));
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit));
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_PAGENUMBER, &page, &pages));
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfile));
    EXPECT_EQ(w, static_cast<uint32_t>(s.shape.width));
    EXPECT_EQ(h, static_cast<uint32_t>(s.shape.height));
    EXPECT_EQ(bps, bilevel ? 1 : 4);
    EXPECT_EQ(compression, bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_ADOBE_DEFLATE);
    EXPECT_EQ(photometric, bilevel ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    EXPECT_FLOAT_EQ(xres, static_cast<float>(s.shape.dpi.x));
    EXPECT_FLOAT_EQ(yres, static_cast<float>(s.shape.dpi.y));
    EXPECT_EQ(unit, RESUNIT_INCH);
    // The stored page number counts from 0, while the trace message above counts from 1.
    EXPECT_EQ(page, i);
    EXPECT_EQ(pages, sources_.size());
    EXPECT_EQ(subfile, static_cast<uint32_t>(FILETYPE_PAGE));
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
    int bad = 0;
    // The first wrong pixel ends both loops, so a broken page gives one failure and not thousands.
    // Rows are read from the top down, because compressed strips are decoded in sequence.
    for (uint32_t y = 0; y < h && bad == 0; ++y) {
      ASSERT_EQ(TIFFReadScanline(tif, row.data(), y, 0), 1);
      for (uint32_t x = 0; x < w; ++x) {
        // Bits are packed from the high end: pixel 10 is byte 1 shifted right by 5. Of two grey
        // pixels in a byte the even one has the high half, so pixel 5 is the low half of byte 2.
        const int got = bilevel ? (row[x >> 3] >> (7 - (x & 7))) & 1
                                : ((x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4);
        const int want = s.pixel(static_cast<int32_t>(x), static_cast<int32_t>(y));
        if (got != want) {
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << got << " not " << want;
          ++bad;
          break;
        }
      }
    }
    // This call also moves libtiff to the next page for the next round. After the third page it
    // must return 0, which proves that no extra directory follows.
    const bool more = TIFFReadDirectory(tif) != 0;
    EXPECT_EQ(more, i + 1 < sources_.size());
  }
  TIFFClose(tif);
}

TEST_F(TiffDocument, TiffinfoListsEveryPage) {
  if (!have_program("tiffinfo")) GTEST_SKIP() << "libtiff-tools is not installed";
  int code = 0;
  // libtiff's warnings go to stderr; joining it to stdout lets the check for "Warning" below see
  // them. The quotes keep a path with spaces whole.
  const std::string out = run("tiffinfo '" + tif_.string() + "' 2>&1", code);
  EXPECT_EQ(code, 0) << out;
  size_t directories = 0;
  for (size_t at = out.find("TIFF Directory"); at != std::string::npos;
       at = out.find("TIFF Directory", at + 1)) {
    ++directories;
  }
  EXPECT_EQ(directories, 3u) << out;
  EXPECT_NE(out.find("Page Number: 0-3"), std::string::npos) << out;
  EXPECT_NE(out.find("Page Number: 2-3"), std::string::npos) << out;
  EXPECT_NE(out.find("Resolution: 204, 98 pixels/inch"), std::string::npos) << out;
  EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
}

TEST_F(TiffDocument, SamePagesGiveSameBytes) {
  // The file was written in SetUp, so this is a second write of the same pages; anything that
  // changes from run to run, such as a time stamp, would fail here.
  EXPECT_EQ(tiff_bytes(pages_), abic::test::read_file(tif_));
}

TEST(PageCoderRefuses, WrongRowCountsAndShapes) {
  const SourcePage s = make_page(16, 4, PageKind::bilevel, {200, 200}, 5);
  {
    PageCoder coder;
    ASSERT_EQ(coder.begin(s.shape), "");
    // The same first row is put each time, since only the number of rows matters here.
    for (int y = 0; y < 3; ++y) ASSERT_EQ(coder.put(s.rows.data()), "");
    CodedPage page;
    EXPECT_NE(coder.finish(page).find("3 of its 4 rows"), std::string::npos);
  }
  {
    PageCoder coder;
    ASSERT_EQ(coder.begin(s.shape), "");
    for (int y = 0; y < 4; ++y) ASSERT_EQ(coder.put(s.rows.data()), "");
    EXPECT_NE(coder.put(s.rows.data()), "");
  }
  // The shapes are a width of 0, a negative vertical resolution and a horizontal resolution of ten
  // million, each with its other values plain.
  for (abic::imageio::PageShape shape :
       {abic::imageio::PageShape{0, 4, PageKind::bilevel, false, {200, 200}},
        abic::imageio::PageShape{4, 4, PageKind::grey4, false, {200, -1}},
        abic::imageio::PageShape{4, 4, PageKind::grey4, false, {1e7, 200}}}) {
    PageCoder coder;
    EXPECT_NE(coder.begin(shape), "");
    EXPECT_NE(coder.put(s.rows.data()), "");  // a coder that did not begin stays refused
  }
  // A document without pages is an error even though the sink accepts everything.
  EXPECT_NE(write_tiff_document({}, [](const uint8_t*, size_t) { return true; }), "");
}

}  // namespace
