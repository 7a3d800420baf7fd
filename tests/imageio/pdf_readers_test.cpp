// Every PDF the writer makes, opened by the readers people use: poppler (pdfimages, pdftoppm),
// Ghostscript, mupdf (mutool), pikepdf and PDF.js (pdfjs-dist 4.x under Node). Each must give back
// every source pixel, for JBIG2 and Group 4 pages, grey pages, mixed documents and the page-size
// edges (a 1 x 1 page, 14,400 units and one pixel more, a 40000-row fax). Readers that extract the
// images check the coding; renderers, at the image's own resolution, check the page boxes too.
// And the PDF/A-2b checks, through pikepdf.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "document_pages.h"
#include "imageio/pdf_write.h"

namespace {

namespace fs = std::filesystem;
using abic::imageio::CodedPage;
using abic::imageio::PdfImages;
using abic::imageio::PdfOptions;
using abic::imageio::PdfPageBox;
using abic::test::code;
using abic::test::have_program;
using abic::test::make_page;
using abic::test::Netpbm;
using abic::test::read_netpbm;
using abic::test::run;
using abic::test::SourcePage;
using PageKind = abic::imageio::PageKind;

// A shaded page dithered with a 4 x 4 ordered matrix, as a scanned photograph is: the page the
// JBIG2 coder takes adaptive pixels at the pattern's repeats for.
SourcePage dithered_page(int32_t width, int32_t height) {
  static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  SourcePage page = make_page(width, height, PageKind::bilevel, {300, 300}, 9);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = page.rows.data() + static_cast<size_t>(y) * page.pitch;
    for (int32_t x = 0; x < width; ++x) {
      const double level = 8 + 7.5 * std::sin(x / 37.0) * std::cos(y / 29.0);
      const int v = kBayer[y % 4][x % 4] < level ? 1 : 0;
      row[x >> 3] = static_cast<uint8_t>((row[x >> 3] & ~(0x80 >> (x & 7))) | (v << (7 - (x & 7))));
    }
  }
  return page;
}

std::string shq(const fs::path& p) {
  return "'" + p.string() + "'";
}

// The first pixel where a reader's image differs from the page, or "". A bi-level page may come
// back as a PBM (1 black) or as 8-bit grey (0 black, 255 white), a grey page as 8-bit grey.
std::string differs(const SourcePage& page, const Netpbm& image) {
  if (image.width != page.shape.width || image.height != page.shape.height) {
    return "size " + std::to_string(image.width) + " x " + std::to_string(image.height);
  }
  const bool bilevel = page.shape.kind == PageKind::bilevel;
  for (int32_t y = 0; y < page.shape.height; ++y) {
    for (int32_t x = 0; x < page.shape.width; ++x) {
      const int v = page.pixel(x, y);
      const int want = bilevel ? (image.maxval == 1 ? v : (v ? 0 : 255)) : v * image.maxval / 15;
      const int got = image.pixels[static_cast<size_t>(y) * image.width + x];
      if (got != want) {
        return std::to_string(x) + "," + std::to_string(y) + ": got " + std::to_string(got) +
               ", want " + std::to_string(want);
      }
    }
  }
  return {};
}

struct Document {
  std::string name;
  std::vector<SourcePage> pages;
  PdfImages images = PdfImages::jbig2;
};

class PdfReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "abic_readers_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const SourcePage text = make_page(301, 203, PageKind::bilevel, {200, 200}, 1);
    const SourcePage grey = make_page(97, 61, PageKind::grey4, {150, 150}, 2);
    const SourcePage inverted = make_page(64, 40, PageKind::bilevel, {100, 100}, 3, true);
    docs_ = {
        {"jbig2", {text, grey, inverted}, PdfImages::jbig2},
        // A fax page: 1728 pixels at 204 dpi are 609.88235... points, which rounded up would
        // render 1729 pixels wide.
        {"g4",
         {text, grey, inverted, make_page(1728, 1100, PageKind::bilevel, {204, 196}, 8)},
         PdfImages::g4},
        {"one-pixel", {make_page(1, 1, PageKind::bilevel, {200, 200}, 4)}, PdfImages::jbig2},
        // 14,400 points across at 72 dpi, and one pixel more (a user unit above 1).
        {"widest", {make_page(14400, 6, PageKind::bilevel, {72, 72}, 5)}, PdfImages::jbig2},
        {"wider", {make_page(14401, 6, PageKind::bilevel, {72, 72}, 6)}, PdfImages::jbig2},
        {"long-fax", {make_page(1728, 40000, PageKind::bilevel, {204, 196}, 7)}, PdfImages::g4},
        {"long-fax-jbig2",
         {make_page(1728, 40000, PageKind::bilevel, {204, 196}, 7)},
         PdfImages::jbig2},
        {"dithered-jbig2", {dithered_page(900, 700), text}, PdfImages::jbig2},
    };
    for (const Document& d : docs_) {
      std::vector<CodedPage> coded;
      for (const SourcePage& s : d.pages) coded.push_back(code(s));
      PdfOptions options;
      options.images = d.images;
      std::string bytes;
      const std::string e =
          abic::imageio::write_pdf(coded, options, [&](const uint8_t* data, size_t size) {
            bytes.append(reinterpret_cast<const char*>(data), size);
            return true;
          });
      ASSERT_EQ(e, "") << d.name;
      std::ofstream(pdf(d), std::ios::binary) << bytes;
    }
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path pdf(const Document& d) const { return dir_ / (d.name + ".pdf"); }

  // Runs `command` (which writes each page's image to PREFIX-N.EXT, N from 1 as `first` says)
  // for every document and compares every page.
  void expect_every_page(const std::string& reader,
                         const std::function<std::string(const Document&, size_t page)>& image) {
    for (const Document& d : docs_) {
      for (size_t i = 0; i < d.pages.size(); ++i) {
        const std::string file = image(d, i);
        Netpbm got;
        ASSERT_TRUE(read_netpbm(file, got)) << reader << ": " << d.name << " page " << i + 1;
        EXPECT_EQ(differs(d.pages[i], got), "") << reader << ": " << d.name << " page " << i + 1;
      }
    }
  }

  int sh(const std::string& command) {
    int code = 0;
    const std::string out = run("(" + command + ") 2>&1", code);
    EXPECT_EQ(code, 0) << command << "\n" << out;
    return code;
  }

  fs::path dir_;
  std::vector<Document> docs_;
};

TEST_F(PdfReaders, QpdfFindsNothingToReport) {
  if (!have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  for (const Document& d : docs_) {
    int code = 0;
    const std::string out = run("qpdf --check " + shq(pdf(d)) + " 2>&1", code);
    EXPECT_EQ(code, 0) << d.name << ": " << out;
    EXPECT_NE(out.find("No syntax or stream encoding errors found"), std::string::npos) << out;
  }
}

TEST_F(PdfReaders, PdfimagesExtractsEveryPixel) {
  if (!have_program("pdfimages")) GTEST_SKIP() << "poppler-utils is not installed";
  expect_every_page("pdfimages", [&](const Document& d, size_t i) {
    const fs::path prefix = dir_ / ("pi-" + d.name);
    if (i == 0) sh("pdfimages " + shq(pdf(d)) + " " + shq(prefix));
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%03zu.%s", i,
                  d.pages[i].shape.kind == PageKind::bilevel ? "pbm" : "ppm");
    return prefix.string() + suffix;
  });
}

TEST_F(PdfReaders, MupdfExtractsEveryPixel) {
  if (!have_program("mutool") || !have_program("pngtopnm")) {
    GTEST_SKIP() << "mupdf-tools or netpbm is not installed";
  }
  expect_every_page("mutool", [&](const Document& d, size_t i) {
    // The page's image object, extracted by its number as image-NNNN.png.
    int code = 0;
    const std::string shown = run("mutool show " + shq(pdf(d)) + " 'pages/" +
                                      std::to_string(i + 1) + "/Resources/XObject/Im0' 2>/dev/null",
                                  code);
    const int object = std::atoi(shown.c_str());
    EXPECT_GT(object, 0) << shown;
    const fs::path out = dir_ / ("mu-" + d.name + "-" + std::to_string(i) + ".pnm");
    char name[32];
    std::snprintf(name, sizeof name, "image-%04d.png", object);
    sh("cd " + shq(dir_) + " && mutool extract " + shq(pdf(d)) + " " + std::to_string(object) +
       " && pngtopnm " + name + " > " + shq(out));
    return out.string();
  });
}

TEST_F(PdfReaders, PikepdfDecodesEveryPixel) {
  const std::string script = std::string(ABIC_READERS_DIR) + "/pikepdf_check.py";
  int code = 0;
  run(std::string(ABIC_PYTHON) + " -c 'import pikepdf' 2>/dev/null", code);
  if (code != 0) GTEST_SKIP() << "python3-pikepdf is not installed";
  expect_every_page("pikepdf", [&](const Document& d, size_t i) {
    const fs::path prefix = dir_ / ("pk-" + d.name);
    if (i == 0) {
      sh(std::string(ABIC_PYTHON) + " " + shq(script) + " images " + shq(pdf(d)) + " " +
         shq(prefix));
    }
    return prefix.string() + "-" + std::to_string(i + 1) + ".pgm";
  });
}

TEST_F(PdfReaders, PdfjsDecodesEveryPixel) {
  const char* dir = std::getenv("ABIC_PDFJS_DIR");
  const std::string pdfjs = dir != nullptr && *dir != '\0' ? dir : ABIC_PDFJS_DIR;
  if (!have_program("node") || !fs::exists(fs::path(pdfjs) / "node_modules/pdfjs-dist")) {
    GTEST_SKIP() << "node or pdfjs-dist (in " << pdfjs << ", see scripts/setup.sh) is missing";
  }
  const std::string script = std::string(ABIC_READERS_DIR) + "/pdfjs_images.mjs";
  expect_every_page("PDF.js", [&](const Document& d, size_t i) {
    const fs::path prefix = dir_ / ("js-" + d.name);
    if (i == 0) {
      sh("node " + shq(script) + " " + shq(pdfjs) + " " + shq(pdf(d)) + " " + shq(prefix));
    }
    return prefix.string() + "-" + std::to_string(i + 1) + ".pgm";
  });
}

// The resolution at which one image pixel is one device pixel: the page's own where the box is
// its size (rounded down), else pixels over the side in inches as the file gives it (box x user
// unit: pages scaled up to the minimum, pages over the maximum).
void render_dpi(const SourcePage& page, double& x, double& y) {
  PdfPageBox box;
  ASSERT_EQ(abic::imageio::pdf_page_box(page.shape, box), "");
  const auto side = [&](int32_t pixels, double dpi, double got) {
    const double points = pixels * 72.0 / dpi;
    const bool own = box.user_unit == 1 && std::abs(points - got) < 1e-3;
    return own ? dpi : pixels * 72.0 / (got * box.user_unit);
  };
  x = side(page.shape.width, page.shape.dpi.x, box.width);
  y = side(page.shape.height, page.shape.dpi.y, box.height);
}

TEST_F(PdfReaders, GhostscriptRendersEveryPixel) {
  if (!have_program("gs")) GTEST_SKIP() << "Ghostscript is not installed";
  expect_every_page("Ghostscript", [&](const Document& d, size_t i) {
    double x = 0, y = 0;
    render_dpi(d.pages[i], x, y);
    const fs::path out = dir_ / ("gs-" + d.name + "-" + std::to_string(i) + ".pgm");
    char r[64];
    std::snprintf(r, sizeof r, "-r%.6fx%.6f", x, y);
    sh("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw " + std::string(r) +
       " -dFirstPage=" + std::to_string(i + 1) + " -dLastPage=" + std::to_string(i + 1) + " -o " +
       shq(out) + " " + shq(pdf(d)));
    return out.string();
  });
}

// poppler's renderer smooths images even at their own resolution and takes no /UserUnit
// (poppler 22), so pdfimages checks its pixels; pdftoppm checks the page boxes' rounding: at the
// image's resolution a page is the image's size, never a pixel more.
TEST_F(PdfReaders, PdftoppmRendersPagesAtTheImagesSize) {
  if (!have_program("pdftoppm")) GTEST_SKIP() << "poppler-utils is not installed";
  int checked = 0;
  for (const Document& d : docs_) {
    for (size_t i = 0; i < d.pages.size(); ++i) {
      PdfPageBox box;
      ASSERT_EQ(abic::imageio::pdf_page_box(d.pages[i].shape, box), "");
      if (box.user_unit != 1) continue;
      double x = 0, y = 0;
      render_dpi(d.pages[i], x, y);
      const fs::path prefix = dir_ / ("pp-" + d.name + "-" + std::to_string(i));
      char r[96];
      std::snprintf(r, sizeof r, "-rx %.6f -ry %.6f", x, y);
      sh("pdftoppm -gray -singlefile " + std::string(r) + " -f " + std::to_string(i + 1) + " -l " +
         std::to_string(i + 1) + " " + shq(pdf(d)) + " " + shq(prefix));
      Netpbm got;
      ASSERT_TRUE(read_netpbm(prefix.string() + ".pgm", got));
      EXPECT_EQ(got.width, d.pages[i].shape.width) << d.name << " page " << i + 1;
      EXPECT_EQ(got.height, d.pages[i].shape.height) << d.name << " page " << i + 1;
      ++checked;
    }
  }
  EXPECT_GE(checked, 6);
}

// PDF/A-2b, checked by pikepdf (no PDF/A validator ships in Debian): each document the writer
// makes with pdfa passes every check, dated or not, with a producer that needs XML escaping; a
// plain document fails them, so the checks can fail.
TEST_F(PdfReaders, PdfaDocumentsPassThePdfaChecks) {
  const std::string script = std::string(ABIC_READERS_DIR) + "/pikepdf_check.py";
  int have = 0;
  run(std::string(ABIC_PYTHON) + " -c 'import pikepdf' 2>/dev/null", have);
  if (have != 0) GTEST_SKIP() << "python3-pikepdf is not installed";
  const auto check = [&](const fs::path& file, int& status) {
    return run(std::string(ABIC_PYTHON) + " " + shq(script) + " pdfa " + shq(file) + " 2>&1",
               status);
  };
  for (const Document& d : docs_) {
    if (d.name == "long-fax" || d.name == "long-fax-jbig2") continue;  // as "wider"
    std::vector<CodedPage> coded;
    for (const SourcePage& s : d.pages) coded.push_back(code(s));
    for (const bool dated : {false, true}) {
      PdfOptions options;
      options.images = d.images;
      options.pdfa = true;
      options.producer = "scans & <more>";
      if (dated) options.date = 1700000000;
      std::string bytes;
      ASSERT_EQ(abic::imageio::write_pdf(coded, options,
                                         [&](const uint8_t* data, size_t size) {
                                           bytes.append(reinterpret_cast<const char*>(data), size);
                                           return true;
                                         }),
                "");
      const fs::path file = dir_ / (d.name + (dated ? "-dated" : "") + "-pdfa.pdf");
      std::ofstream(file, std::ios::binary) << bytes;
      int status = 0;
      const std::string out = check(file, status);
      EXPECT_EQ(status, 0) << file << ":\n" << out;
      EXPECT_EQ(out, "") << file;
    }
  }
  int status = 0;
  const std::string out = check(pdf(docs_[0]), status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("no XMP metadata stream"), std::string::npos) << out;
  EXPECT_NE(out.find("0 /GTS_PDFA1 output intents"), std::string::npos) << out;
}

}  // namespace
