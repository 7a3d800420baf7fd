// Documents through the built tool: a manifest's documents as PDF and multi-page TIFF, --document,
// single files to PDF, batch encodes that record documents and resolution, and the refusals,
// checked with qpdf, poppler's tools and libtiff as peers.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../imageio/document_pages.h"
#include "../support/tiff_maker.h"
#include "../support/tool_sandbox.h"

namespace {

using abic::imageio::Dpi;
using abic::test::compare;
using abic::test::have_program;
using abic::test::make_page;
using abic::test::Netpbm;
using abic::test::read_netpbm;
using abic::test::Result;
using abic::test::SourcePage;
using PageKind = abic::imageio::PageKind;

// The page as PBM (P4, 1 black) or PGM (P5, maxval 15).
std::string netpbm_of(const SourcePage& page) {
  const int32_t w = page.shape.width;
  const int32_t h = page.shape.height;
  const bool bilevel = page.shape.kind == PageKind::bilevel;
  std::string out = (bilevel ? "P4\n" : "P5\n") + std::to_string(w) + " " + std::to_string(h) +
                    (bilevel ? "\n" : "\n15\n");
  for (int32_t y = 0; y < h; ++y) {
    if (bilevel) {
      // P4 rows are padded to whole bytes with the leftmost pixel in the top bit. A row 97 pixels
      // wide takes (97 + 7) / 8 = 13 bytes, and its last pixel, x = 96, is bit 0x80 of row[12];
      // the other seven bits stay 0.
      std::string row(static_cast<size_t>((w + 7) / 8), '\0');
      for (int32_t x = 0; x < w; ++x) {
        if (page.pixel(x, y)) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
      }
      out += row;
    } else {
      // A maxval below 256 means one byte per sample in P5, so the levels 0 to 15 go out as they
      // are, with no scaling and no row padding.
      for (int32_t x = 0; x < w; ++x) out += static_cast<char>(page.pixel(x, y));
    }
  }
  return out;
}

// Fixture whose SetUp encodes six generated pages with the tool and writes a manifest over them.
// The tests decode these in various ways, then hand the result to expect_pdf or expect_tiff with a
// list of page indexes in the expected order. Both helpers compare pixels, size and resolution
// with pages_ and dpi_, so the source pages, and not an earlier output, are the reference.
class Documents : public abic::test::ToolSandbox {
 protected:
  // The base SetUp comes first because put and sh work in its sandbox. A failed ASSERT here keeps
  // the test's body from running, so no test starts with pages lacking.
  void SetUp() override {
    ToolSandbox::SetUp();
    // Document "report": three pages given out of order, the second one grey; document "memo":
    // two pages, one with its own resolution; "loose": a row of no document.
    pages_ = {make_page(1728, 300, PageKind::bilevel, {}, 11),  // report p1
              make_page(97, 61, PageKind::grey4, {}, 12),       // report p2
              make_page(301, 203, PageKind::bilevel, {}, 13),   // report p3
              make_page(2480, 90, PageKind::bilevel, {}, 14),   // memo p1: A4 at 300 dpi
              make_page(64, 40, PageKind::bilevel, {}, 15),     // memo p2: xdpi 100, ydpi 50
              make_page(40, 30, PageKind::bilevel, {}, 16)};    // loose
    // Page i becomes p<i>.pbm or p<i>.pgm and then p<i>.abic, so a number in a file name is also
    // its index into pages_ and dpi_. Only p1 is grey.
    for (size_t i = 0; i < pages_.size(); ++i) {
      const std::string name = "p" + std::to_string(i);
      put(name + (pages_[i].shape.kind == PageKind::bilevel ? ".pbm" : ".pgm"),
          netpbm_of(pages_[i]));
      const Result r =
          sh("abic encode -q " + name +
             (pages_[i].shape.kind == PageKind::bilevel ? ".pbm " : ".pgm ") + name + ".abic");
      ASSERT_EQ(r.code, 0) << r.err;
    }
    put("m.csv",
        "file,width,height,kind,document,page,xdpi,ydpi\n"
        "p2.abic,301,203,bi-level,report,3,,\n"
        "p3.abic,2480,90,bi-level,memo,1,,\n"
        "p0.abic,1728,300,bi-level,report,1,,\n"
        "p5.abic,40,30,bi-level,,,,\n"
        "p1.abic,97,61,grey,report,2,,\n"
        "p4.abic,64,40,bi-level,memo,2,100,50\n");
  }

  // The document's pages in order: indexes into pages_.
  const std::vector<size_t> report_ = {0, 1, 2};
  const std::vector<size_t> memo_ = {3, 4};
  // The resolution each page should get: the rule's for the first four, the row's for memo p2,
  // the rule's default for the loose one.
  std::vector<Dpi> dpi_ = {{204, 196}, {200, 200}, {200, 200}, {300, 300}, {100, 50}, {200, 200}};
  // Runs parallel to dpi_ and to the p<i> file names: a page added in SetUp needs its entry in
  // dpi_ at the same index.
  std::vector<SourcePage> pages_;

  // `bilevel`: how poppler lists the bi-level pages' images ("jbig2", the default, or "ccitt").
  void expect_pdf(const std::string& pdf, const std::vector<size_t>& order,
                  const std::string& bilevel = "jbig2") {
    // Skipping returns from this helper only: the calling test goes on with its other checks and
    // is then reported as skipped. The same holds for the ASSERTs below, which end the helper and
    // not the test.
    if (!have_program("qpdf") || !have_program("pdfimages") || !have_program("pdfinfo")) {
      GTEST_SKIP() << "qpdf or poppler-utils is not installed";
    }
    Result r = sh("qpdf --check " + pdf);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // The listing opens with two header lines, which tail drops; its ninth column is the encoding.
    // Poppler writes "image" there for data in none of the image codecs it names, which is what
    // the grey pages must show.
    r = sh("pdfimages -list " + pdf + " | tail -n +3 | awk '{print $9}'");
    std::string encodings;
    for (size_t i : order) {
      encodings += pages_[i].shape.kind == PageKind::bilevel ? bilevel + "\n" : "image\n";
    }
    EXPECT_EQ(r.out, encodings) << pdf;
    // The folder is emptied first because a test may call this helper several times, and images of
    // an earlier PDF would spoil the count. pdfimages numbers its files with leading zeros, so the
    // order of ls is page order.
    ASSERT_EQ(sh("rm -rf x && mkdir x && pdfimages " + pdf + " x/i").code, 0);
    const Result names = sh("ls x");
    std::vector<std::string> files;
    // Each name ends with a line feed, so the last one is found as well, and the loop stops when
    // no further line feed follows.
    for (size_t a = 0, b; (b = names.out.find('\n', a)) != std::string::npos; a = b + 1) {
      files.push_back(names.out.substr(a, b - a));
    }
    // One image per page is required, and this has to be fatal: the loop below indexes files by
    // page.
    ASSERT_EQ(files.size(), order.size()) << names.out;
    r = sh("pdfinfo -f 1 -l 99 " + pdf);
    for (size_t k = 0; k < order.size(); ++k) {
      const SourcePage& s = pages_[order[k]];
      Netpbm image;
      ASSERT_TRUE(read_netpbm(path("x/" + files[k]), image)) << files[k];
      EXPECT_EQ(compare(s, image), "") << pdf << " page " << k + 1;
      // pdfinfo right-aligns the page number in four columns, so page 1 is looked up as "Page    1
      // size: " and page 10 with two spaces fewer in front of its digits. The padding here serves
      // up to 99 pages, the same limit as the -l 99 above.
      const std::string key =
          "Page " + std::string(k + 1 < 10 ? "   " : "  ") + std::to_string(k + 1) + " size: ";
      const size_t at = r.out.find(key);
      ASSERT_NE(at, std::string::npos) << r.out;
      double w = 0, h = 0;
      ASSERT_EQ(std::sscanf(r.out.c_str() + at + key.size(), "%lf x %lf", &w, &h), 2);
      const Dpi& d = dpi_[order[k]];
      // A PDF page is measured in points, 72 to the inch. Memo's first page, 2480 pixels at 300
      // dpi, must be 2480 * 72 / 300 = 595.2 points wide. The small tolerance takes up the
      // rounding in pdfinfo's printed figures.
      EXPECT_NEAR(w, s.shape.width * 72.0 / d.x, 0.01) << pdf << " page " << k + 1;
      EXPECT_NEAR(h, s.shape.height * 72.0 / d.y, 0.01) << pdf << " page " << k + 1;
    }
  }

  // `document`: a multi-page document's file, whose pages carry their numbers.
  void expect_tiff(const std::string& name, const std::vector<size_t>& order,
                   bool document = true) {
    TIFF* tif = TIFFOpen(path(name).c_str(), "r");
    ASSERT_NE(tif, nullptr) << name;
    for (size_t k = 0; k < order.size(); ++k) {
      const SourcePage& s = pages_[order[k]];
      uint32_t w = 0, h = 0;
      uint16_t page = 0, count = 0;
      float xres = 0, yres = 0;
      ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w));
      ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h));
      // Without a document no page number tag is asked for; page and count are then given the
      // expected values, so the comparisons below hold by themselves.
      if (document) {
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_PAGENUMBER, &page, &count));
      } else {
        page = static_cast<uint16_t>(k);
        count = static_cast<uint16_t>(order.size());
      }
      ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres));
      ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres));
      EXPECT_EQ(w, static_cast<uint32_t>(s.shape.width));
      EXPECT_EQ(h, static_cast<uint32_t>(s.shape.height));
      // The tag counts pages from 0, as k does, while the manifest's page column starts at 1.
      EXPECT_EQ(page, k);
      EXPECT_EQ(count, order.size());
      EXPECT_FLOAT_EQ(xres, static_cast<float>(dpi_[order[k]].x));
      EXPECT_FLOAT_EQ(yres, static_cast<float>(dpi_[order[k]].y));
      std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
      const bool bilevel = s.shape.kind == PageKind::bilevel;
      bool same = true;
      for (uint32_t y = 0; y < h && same; ++y) {
        ASSERT_EQ(TIFFReadScanline(tif, row.data(), y, 0), 1);
        for (uint32_t x = 0; x < w && same; ++x) {
          // Samples are unpacked by hand from the raw scanline, the leftmost in the highest bits.
          // Bi-level x = 10 is bit 5 of row[1]; grey x = 4 is the high half of row[2] and x = 5
          // its low half.
          const int got = bilevel ? (row[x >> 3] >> (7 - (x & 7))) & 1
                                  : ((x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4);
          same = got == s.pixel(static_cast<int32_t>(x), static_cast<int32_t>(y));
        }
      }
      EXPECT_TRUE(same) << name << " page " << k + 1;
      // This call does two jobs: it moves to the next page for the next round, and its result must
      // be false exactly after the last expected page, which catches a file with too many or too
      // few. It must stay after the scanlines are read.
      EXPECT_EQ(TIFFReadDirectory(tif) != 0, k + 1 < order.size());
    }
    TIFFClose(tif);
  }
};

// The report rows stand in the manifest as pages 3, 1, 2 with other rows between them, so the
// expected order 0, 1, 2 can come only from the page column.
TEST_F(Documents, ManifestGivesOnePdfPerDocumentInPageOrder) {
  const Result r = sh("abic decode -q --manifest m.csv -o out --to pdf");
  ASSERT_EQ(r.code, 0) << r.err;
  expect_pdf("out/report.pdf", report_);
  expect_pdf("out/memo.pdf", memo_);
  expect_pdf("out/p5.pdf", {5});  // a row of no document is a file of its own
  EXPECT_EQ(sh("ls out").out, "memo.pdf\np5.pdf\nreport.pdf\n");
  // The same input gives the same bytes.
  ASSERT_EQ(sh("abic decode -q --manifest m.csv -o again --to pdf").code, 0);
  // Anything that differs between runs, such as a creation time or a random file identifier, would
  // break this equality.
  EXPECT_EQ(get("again/report.pdf"), get("out/report.pdf"));
  EXPECT_EQ(get("again/memo.pdf"), get("out/memo.pdf"));
}

TEST_F(Documents, ManifestGivesOneMultiPageTiffPerDocument) {
  const Result r = sh("abic decode -q --manifest m.csv -o out --to tif");
  ASSERT_EQ(r.code, 0) << r.err;
  expect_tiff("out/report.tif", report_);
  expect_tiff("out/memo.tif", memo_);
  expect_tiff("out/p5.tif", {5}, false);  // a file of its own, with its resolution
  if (have_program("tiffinfo")) {
    const Result info = sh("tiffinfo out/report.tif 2>&1 | grep -c 'Page Number'");
    EXPECT_EQ(info.out, "3\n");
  }
  ASSERT_EQ(sh("abic decode -q --manifest m.csv -o again --to tif").code, 0);
  EXPECT_EQ(get("again/report.tif"), get("out/report.tif"));
}

// A document is all or nothing by default. Of the six rows, four pages are written (three of
// report and p5), one row is bad and one is left out with it, which is how the summary's counts
// add up. The exit status is 1 although other files were written.
TEST_F(Documents, ADocumentWithABadPageIsNotWrittenAndAnOldFileStays) {
  // memo's second page (line 7) is cut; an older memo.pdf is in the folder already.
  const std::string whole = get("p4.abic");
  put("p4.abic", whole.substr(0, whole.size() / 2));
  ASSERT_EQ(sh("mkdir out && printf old > out/memo.pdf").code, 0);
  Result r = sh("abic decode -q --manifest m.csv -o out --to pdf --json");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(get("out/memo.pdf"), "old");
  EXPECT_TRUE(exists("out/report.pdf"));
  EXPECT_NE(r.err.find("m.csv:7: document memo: p4.abic: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("out/memo.pdf was not written"), std::string::npos) << r.err;
  // The cut page is the one bad row; memo's first page is left out because of it.
  EXPECT_NE(r.err.find("abic: m.csv: 6 rows: 2 files written into out (1 document, 1 file of one "
                       "row; 4 pages); 1 bad row; 1 document not written, 1 row left out with "
                       "it\n"),
            std::string::npos)
      << r.err;
  // The left-out page gets its own JSON line, with a status apart from "error" and a message
  // naming the line and file at fault, so a reader can tell the cause from its consequence.
  EXPECT_NE(r.out.find("\"document\": \"memo\", \"page\": 1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"status\": \"left_out\", \"message\": \"out/memo.pdf was not written: "
                       "line 7: p4.abic: "),
            std::string::npos)
      << r.out;
  // The 63 depends on the length of p4.abic after the cut; giving that page another size or seed
  // in SetUp changes it.
  EXPECT_NE(r.out.find("\"page\": 2, \"width\": 64, \"height\": 40, \"kind\": \"bi-level\", "
                       "\"bytes_in\": 63, \"seconds\""),
            std::string::npos)
      << r.out;
  // A missing page, the same; the TIFF road likewise leaves nothing.
  ASSERT_EQ(sh("rm p4.abic").code, 0);
  r = sh("abic decode -q --manifest m.csv -o tifs --to tif");
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(exists("tifs/memo.tif"));
  EXPECT_TRUE(exists("tifs/report.tif"));
  // Whole again, the old file is replaced by the whole document.
  put("p4.abic", whole);
  ASSERT_EQ(sh("abic decode -q --manifest m.csv -o out --to pdf").code, 0);
  expect_pdf("out/memo.pdf", memo_);
  // The two names counted are "." and "..", which ls -a lists in every folder.
  EXPECT_EQ(sh("ls -a out | grep -c '^\\.'").out, "2\n");  // no temporary file left
}

// The same damage is decoded without and with --keep-good-pages. Without it, one page is written,
// two rows are bad and three good ones are left out; with it, four pages are written and two rows
// are bad. Both add up to six rows, and both exit with 1, since pages are missing either way.
TEST_F(Documents, GoodPagesMakeTheDocumentWhenAskedAndEveryCountHasItsName) {
  // report's page 2 (line 6) is cut, memo's page 2 (line 7) is missing.
  put("p1.abic", get("p1.abic").substr(0, 100));
  ASSERT_EQ(sh("rm p4.abic").code, 0);
  Result r = sh("abic decode -q --manifest m.csv -o all --to pdf");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(sh("ls all").out, "p5.pdf\n");
  EXPECT_NE(r.err.find("abic: m.csv: 6 rows: 1 file written into all (0 documents, 1 file of one "
                       "row; 1 page); 2 bad rows; 2 documents not written, 3 rows left out with "
                       "them\n"),
            std::string::npos)
      << r.err;
  r = sh("abic decode -q --keep-good-pages --manifest m.csv -o out --to pdf --json");
  EXPECT_EQ(r.code, 1);
  // The indexes are those of the pages that remain: report keeps its pages 1 and 3, which become
  // pages 1 and 2 of the PDF.
  expect_pdf("out/report.pdf", {0, 2});
  expect_pdf("out/memo.pdf", {3});
  EXPECT_NE(
      r.err.find("m.csv:6: document report: page 2 is missing from out/report.pdf: p1.abic: "),
      std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("m.csv:7: document memo: page 2 is missing from out/memo.pdf: p4.abic: "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("abic: m.csv: 6 rows: 3 files written into out (2 documents, 1 file of one "
                       "row; 4 pages); 2 bad rows; 2 documents written without their bad pages\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("\"document\": \"report\", \"page\": 3, \"output\": \"out/report.pdf\""),
            std::string::npos)
      << r.out;
  // Good pages of an incomplete document count as "ok" but carry a message naming the gap, so the
  // loss shows on their lines as well as on the bad page's.
  EXPECT_NE(r.out.find("\"status\": \"ok\", \"message\": \"written without page 2\"}"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"status\": \"error\", \"message\": \"page 2 is missing from "
                       "out/report.pdf: p1.abic: "),
            std::string::npos)
      << r.out;
  // A document with no good page is still not written; the TIFF road keeps good pages too.
  ASSERT_EQ(sh("rm p3.abic").code, 0);
  r = sh("abic decode -q --keep-good-pages --manifest m.csv -o tifs --to tif");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(sh("ls tifs").out, "p5.tif\nreport.tif\n");
  expect_tiff("tifs/report.tif", {0, 2});
  // With p3.abic gone, both pages of memo are bad, so it falls under "not written" while report is
  // still written short. The three pages are p0, p2 and p5.
  EXPECT_NE(r.err.find("(1 document, 1 file of one row; 3 pages); 3 bad rows; 1 document written "
                       "without its bad pages; 1 document not written\n"),
            std::string::npos)
      << r.err;
  // Only a decode that writes documents takes it.
  r = sh("abic decode --keep-good-pages --manifest m.csv -o png --to png");
  // Status 2 marks a wrong command line, as against 1 for input that could not be used.
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--keep-good-pages belongs with --to pdf or tif"), std::string::npos);
  r = sh("abic decode --keep-good-pages --document d.pdf p0.abic");
  EXPECT_EQ(r.code, 2);
  EXPECT_FALSE(exists("d.pdf"));
}

TEST_F(Documents, RowsThatCannotMakeADocumentAreRefused) {
  struct Case {
    const char* rows;
    const char* words;
  };
  const Case cases[] = {
      {"p0.abic,1728,300,bi-level,d,1\np5.abic,40,30,bi-level,d,1\n",
       "page 1 is also that of line 2"},
      {"p0.abic,1728,300,bi-level,d,1\np5.abic,40,30,bi-level,d,\n", "no page number"},
      {"p0.abic,1728,300,bi-level,d,x\n", "the page 'x' is not a whole number"},
      {"p0.abic,1728,300,bi-level,../d,1\n", "cannot name a file"},
      {"p0.abic,1728,300,bi-level,d,1,300,\n", "xdpi and ydpi must be given together"},
      {"p0.abic,1728,300,bi-level,d,1,0,300\n", "xdpi: resolution '0'"},
  };
  for (const Case& c : cases) {
    put("bad.csv", std::string("file,width,height,kind,document,page,xdpi,ydpi\n") + c.rows);
    // The output folder is removed before each case, so that the empty listing below speaks for
    // this case alone.
    const Result r = sh("rm -rf out && abic decode -q --manifest bad.csv -o out --to pdf");
    EXPECT_EQ(r.code, 1) << c.rows;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << c.rows << r.err;
    EXPECT_EQ(sh("ls out").out, "") << c.rows;
  }
  // The name "../d" joined to the folder out would land here, one level up, where the listing of
  // out could not show it.
  EXPECT_FALSE(exists("d.pdf"));
}

TEST_F(Documents, DocumentOptionMakesOneFileOfTheFilesGiven) {
  // Sizes left to the probe, which says what it found; the order is the command line's.
  Result r = sh("abic decode --document d.pdf p2.abic p0.abic");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("p2.abic: size found: 301 x 203"), std::string::npos) << r.err;
  // The pages were given as p2 then p0, so index 2 must come first: no sorting by name.
  expect_pdf("d.pdf", {2, 0});
  // Group 4 pages when asked; PDF/A-2b's metadata (uncompressed) when asked.
  r = sh("abic decode --pdf-images g4 --pdfa --document g.pdf p2.abic p0.abic");
  ASSERT_EQ(r.code, 0) << r.err;
  expect_pdf("g.pdf", {2, 0}, "ccitt");
  const std::string text = sh("cat g.pdf").out;
  EXPECT_NE(text.find("<pdfaid:part>2</pdfaid:part>"), std::string::npos);
  EXPECT_NE(text.find("<pdfaid:conformance>B</pdfaid:conformance>"), std::string::npos);
  // d.pdf was made without --pdfa, so it must not carry the marks just found in g.pdf.
  EXPECT_EQ(sh("cat d.pdf").out.find("pdfaid"), std::string::npos);
  r = sh("abic decode --pdf-images png --document h.pdf p2.abic");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--pdf-images"), std::string::npos) << r.err;
  EXPECT_FALSE(exists("h.pdf"));
  r = sh("abic decode --document d.tif --width 1728 --height 300 p0.abic p0.abic");
  ASSERT_EQ(r.code, 0) << r.err;
  // The same input named twice makes two pages; repeats are not merged.
  expect_tiff("d.tif", {0, 0});
  // A bad page leaves no document.
  r = sh("abic decode --document e.pdf --width 1728 --height 300 p0.abic p5.abic");
  // The one size given applies to both files, and p5.abic holds a 40 x 30 page, so decoding it as
  // 1728 x 300 fails after p0.abic, which fits.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("p5.abic: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("e.pdf was not written"), std::string::npos) << r.err;
  EXPECT_FALSE(exists("e.pdf"));
  EXPECT_EQ(sh("abic decode --document e.png p0.abic").code, 2);
}

TEST_F(Documents, SingleFilesToPdfAndTiffCarryTheResolutionAndSayWhy) {
  Result r = sh("abic decode --width 2480 --height 90 --json p3.abic one.pdf");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"dpi_reason\": \"A4 width 2480 at 300 dpi\""), std::string::npos) << r.out;
  expect_pdf("one.pdf", {3});
  r = sh("abic decode --width 2480 --height 90 --dpi 150x75 --json p3.abic one.tif");
  ASSERT_EQ(r.code, 0) << r.err;
  // The option overrides the A4 rule that gave 300 dpi above. The two values differ so that
  // swapped axes would show in the TIFF tags read below.
  EXPECT_NE(r.out.find("\"xdpi\": 150"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"dpi_reason\": \"--dpi\""), std::string::npos) << r.out;
  TIFF* tif = TIFFOpen(path("one.tif").c_str(), "r");
  ASSERT_NE(tif, nullptr);
  float x = 0, y = 0;
  EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x));
  EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y));
  EXPECT_FLOAT_EQ(x, 150);
  EXPECT_FLOAT_EQ(y, 75);
  TIFFClose(tif);
  // Zero, a missing second number, a negative, an exponent and a word are all refused as usage
  // errors, before any output file appears.
  for (const char* bad : {"0", "300x", "-5", "1e3", "x"}) {
    r = sh(std::string("abic decode --width 2480 --height 90 --dpi '") + bad + "' p3.abic z.pdf");
    EXPECT_EQ(r.code, 2) << bad;
    EXPECT_NE(r.err.find("--dpi"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(exists("z.pdf"));
}

TEST_F(Documents, BatchEncodeOfAMultiPageTiffComesBackAsThatDocument) {
  // Three pages with a resolution, as a fax program writes them.
  std::vector<abic::test::TiffPage> tiff_pages;
  // Only bi-level pages are taken, as Group 4 cannot code the grey page p1.
  for (size_t i : {size_t{0}, size_t{2}, size_t{4}}) {
    abic::test::TiffPage p;
    const SourcePage* s = &pages_[i];
    p.width = static_cast<uint32_t>(s->shape.width);
    p.height = static_cast<uint32_t>(s->shape.height);
    p.compression = COMPRESSION_CCITTFAX4;
    p.x_resolution = 204;
    p.y_resolution = 98;
    // The lambda captures the pointer s by value because it is called later, in make_tiff, when
    // the loop's own variables are gone. The pages it points to lie in pages_, which must not be
    // resized before then.
    p.sample = [s](uint32_t x, uint32_t y, uint32_t) {
      return static_cast<uint32_t>(s->pixel(static_cast<int32_t>(x), static_cast<int32_t>(y)));
    };
    tiff_pages.push_back(p);
  }
  const std::vector<uint8_t> bytes = abic::test::make_tiff(tiff_pages);
  put("fax.tif", std::string(bytes.begin(), bytes.end()));
  Result r = sh("abic encode -q -o enc fax.tif");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string manifest = get("enc/manifest.csv");
  EXPECT_NE(manifest.find("fax-1.abic,1728,300,bi-level,fax.tif,"), std::string::npos) << manifest;
  // The row's last fields are document, page, xdpi and ydpi. The document takes the stem of
  // fax.tif, which is why the decode below gives back a single fax.tif.
  EXPECT_NE(manifest.find(",fax,2,204,98\n"), std::string::npos) << manifest;
  // The rows name bare files such as fax-1.abic while the command runs one folder above enc, so
  // names are found relative to the manifest.
  r = sh("abic decode -q --manifest enc/manifest.csv -o back --to tif");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(sh("ls back").out, "fax.tif\n");
  dpi_.assign(dpi_.size(), Dpi{204, 98});  // the source's resolution, through the manifest
  expect_tiff("back/fax.tif", {0, 2, 4});
}

TEST_F(Documents, ProbedManifestTakesDocumentsFromBatchNames) {
  // memo_1998's pages as a batch names them (the numbers with and without leading zeros);
  // scan-3 and odd-1 are alone under their stems, odd-0 has no page number.
  ASSERT_EQ(sh("mkdir arc && cp p4.abic arc/memo_1998-001.abic && cp p0.abic "
               "arc/memo_1998-010.abic && cp p5.abic arc/memo_1998-2.abic && cp p2.abic "
               "arc/scan-3.abic && cp p5.abic arc/odd-0.abic && cp p5.abic arc/odd-1.ABIC")
                .code,
            0);
  Result r = sh("abic probe --write-manifest arc/m.csv arc/memo_1998-001.abic");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(get("arc/m.csv").find("document"), std::string::npos);  // not asked for
  // The shell matches case, so the second pattern is needed to bring in odd-1.ABIC; five files and
  // one make the six in the message.
  r = sh("abic probe --pages-from-names --write-manifest arc/m.csv arc/*.abic arc/*.ABIC");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("6 of 6 files written to arc/m.csv, 3 of them as pages of 1 document\n"),
            std::string::npos)
      << r.err;
  const std::string m = get("arc/m.csv");
  for (const char* row :
       {"memo_1998-001.abic,64,40,bi-level,", "memo_1998-010.abic,1728,300,bi-level,",
        "memo_1998-2.abic,40,30,bi-level,"}) {
    EXPECT_NE(m.find(row), std::string::npos) << row << "\n" << m;
  }
  // Leading zeros are dropped and the number is read as decimal: 001 gives page 1 and 010 gives
  // page 10.
  EXPECT_NE(m.find(",memo_1998,1\n"), std::string::npos) << m;
  EXPECT_NE(m.find(",memo_1998,10\n"), std::string::npos) << m;
  EXPECT_NE(m.find(",memo_1998,2\n"), std::string::npos) << m;
  for (const char* lone : {"scan-3.abic,301,203,bi-level,", "odd-0.abic,40,30,bi-level,",
                           "odd-1.ABIC,40,30,bi-level,"}) {
    const size_t at = m.find(lone);
    ASSERT_NE(at, std::string::npos) << lone << "\n" << m;
    const std::string line = m.substr(at, m.find('\n', at) - at);
    // The document and page columns are there for each row once asked for; a lone file leaves both
    // empty, so its line ends in two commas.
    EXPECT_EQ(line.substr(line.size() - 2), ",,") << line;  // no document, no page
  }
  r = sh("abic decode -q --manifest arc/m.csv -o out --to pdf");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(sh("ls out").out, "memo_1998.pdf\nodd-0.pdf\nodd-1.pdf\nscan-3.pdf\n");
  dpi_[4] = {200, 200};  // no row gives a resolution: the rule's for width 64
  // By number the pages run 1, 2, 10, which are p4, p5 and p0. Sorted as text the names would put
  // 010 before 2 and give 4, 0, 5.
  expect_pdf("out/memo_1998.pdf", {4, 5, 0});
  r = sh("abic probe --pages-from-names arc/scan-3.abic");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--pages-from-names belongs with --write-manifest M"), std::string::npos);
}

}  // namespace
