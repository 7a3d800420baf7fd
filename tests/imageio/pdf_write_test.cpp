// The PDF writer, checked by qpdf, poppler's tools and Ghostscript as peers: the structure, the
// images as coded (Group 4 data unchanged), every pixel, the page sizes and the bytes' stability.
#include "imageio/pdf_write.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "document_pages.h"

namespace {

namespace fs = std::filesystem;
using abic::imageio::CodedPage;
using abic::imageio::Dpi;
using abic::imageio::PdfOptions;
using abic::imageio::write_pdf;
using abic::test::code;
using abic::test::compare;
using abic::test::have_program;
using abic::test::make_page;
using abic::test::Netpbm;
using abic::test::read_file;
using abic::test::read_netpbm;
using abic::test::run;
using abic::test::SourcePage;
using PageKind = abic::imageio::PageKind;

// Checks the PDF writer by writing small documents and asking other programs what they find in
// them. pdf_bytes collects the chunks that write_pdf hands to its callback, and the PdfWrite
// fixture uses it to put the same three coded pages into two files, which its tests pass to qpdf,
// poppler or Ghostscript. A test whose program is not installed skips instead of failing. The
// tests outside the fixture need no such program: they cover the date taken from the environment,
// refused documents, and the page box computed from pixels and resolution.
std::string pdf_bytes(const std::vector<CodedPage>& pages, const PdfOptions& options = {}) {
  std::string out;
  const std::string e = write_pdf(pages, options, [&](const uint8_t* data, size_t size) {
    out.append(reinterpret_cast<const char*>(data), size);
    return true;
  });
  EXPECT_EQ(e, "");
  return out;
}

class PdfWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and dir_ is taken from
    // that buffer only after the call.
    std::string pattern = (fs::path(::testing::TempDir()) / "abic_pdf_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Odd widths (pad bits in the last byte), a zero-is-black page, a grey page, and resolutions
    // that differ across and down.
    sources_ = {make_page(301, 203, PageKind::bilevel, {200, 200}, 1),
                make_page(97, 61, PageKind::grey4, {150, 75}, 2),
                make_page(64, 40, PageKind::bilevel, {204, 98}, 3, true)};
    // pages_ keeps the order of sources_, and the tests use one index for both.
    for (const SourcePage& s : sources_) pages_.push_back(code(s));
    pdf_ = dir_ / "doc.pdf";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // another program opens it.
    std::ofstream(pdf_, std::ios::binary) << pdf_bytes(pages_);
    PdfOptions g4;
    g4.images = abic::imageio::PdfImages::g4;
    g4_pdf_ = dir_ / "g4.pdf";
    std::ofstream(g4_pdf_, std::ios::binary) << pdf_bytes(pages_, g4);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The shell takes everything between single quotes literally, so spaces in the temporary path do
  // no harm; the path must not hold a single quote itself.
  std::string quoted(const fs::path& p) const { return "'" + p.string() + "'"; }

  fs::path dir_;
  fs::path pdf_;     // bi-level pages as JBIG2, the default
  fs::path g4_pdf_;  // bi-level pages as their Group 4 data
  std::vector<SourcePage> sources_;
  std::vector<CodedPage> pages_;
};

TEST_F(PdfWrite, QpdfFindsNothingToReport) {
  if (!have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  int code = 0;
  const std::string out = run("qpdf --check " + quoted(pdf_) + " 2>&1", code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("No syntax or stream encoding errors found"), std::string::npos) << out;
  EXPECT_NE(out.find("PDF Version: 1.4"), std::string::npos) << out;  // JBIG2 needs 1.4
}

TEST_F(PdfWrite, ImagesAreListedAsCodedWithTheirResolution) {
  if (!have_program("pdfimages")) GTEST_SKIP() << "poppler-utils is not installed";
  for (const auto& [pdf, bilevel] : {std::pair{pdf_, "jbig2"}, std::pair{g4_pdf_, "ccitt"}}) {
    int code = 0;
    const std::string out = run("pdfimages -list " + quoted(pdf), code);
    ASSERT_EQ(code, 0);
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);  // heading
    std::getline(lines, line);  // rule
    struct Want {
      int page, width, height, bpc;
      const char* enc;
      int xppi, yppi;
    };
    const Want wants[] = {{1, 301, 203, 1, bilevel, 200, 200},
                          {2, 97, 61, 4, "image", 150, 75},
                          {3, 64, 40, 1, bilevel, 204, 98}};
    for (const Want& w : wants) {
      ASSERT_TRUE(std::getline(lines, line)) << out;
      std::istringstream f(line);
      // A line with too few columns leaves the remaining numbers at 0, which matches no row of the
      // table.
      int page = 0, num = 0, width = 0, height = 0, bpc = 0, object = 0, id = 0, xppi = 0, yppi = 0;
      std::string type, color, comp, enc, interp;
      f >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc >> interp >>
          object >> id >> xppi >> yppi;
      EXPECT_EQ(page, w.page) << line;
      EXPECT_EQ(width, w.width) << line;
      EXPECT_EQ(height, w.height) << line;
      EXPECT_EQ(color, "gray") << line;
      EXPECT_EQ(bpc, w.bpc) << line;
      EXPECT_EQ(enc, w.enc) << line;  // poppler calls Flate data "image"
      EXPECT_EQ(xppi, w.xppi) << line;
      EXPECT_EQ(yppi, w.yppi) << line;
    }
    EXPECT_FALSE(std::getline(lines, line)) << "more images than pages: " << line;
  }
}

TEST_F(PdfWrite, ExtractedImagesAreEveryPixelOfThePages) {
  if (!have_program("pdfimages")) GTEST_SKIP() << "poppler-utils is not installed";
  for (const fs::path& pdf : {pdf_, g4_pdf_}) {
    int code = 0;
    // The stem gives the prefixes doc-img and g4-img, so images left by the first pass cannot
    // stand in for missing ones of the second.
    const fs::path prefix = dir_ / (pdf.stem().string() + "-img");
    run("pdfimages " + quoted(pdf) + " " + quoted(prefix), code);
    ASSERT_EQ(code, 0);
    // poppler writes 4-bit grey images as PPM.
    const char* names[] = {"-000.pbm", "-001.ppm", "-002.pbm"};
    for (size_t i = 0; i < sources_.size(); ++i) {
      Netpbm image;
      const fs::path name = prefix.string() + names[i];
      ASSERT_TRUE(read_netpbm(name, image)) << name;
      EXPECT_EQ(compare(sources_[i], image), "") << name;
    }
  }
}

TEST_F(PdfWrite, GroupFourDataIsStoredAsCoded) {
  if (!have_program("pdfimages")) GTEST_SKIP() << "poppler-utils is not installed";
  int code = 0;
  // -ccitt makes pdfimages write the stream's bytes without decoding them, which allows a
  // comparison byte for byte.
  run("pdfimages -ccitt " + quoted(g4_pdf_) + " " + quoted(dir_ / "raw"), code);
  ASSERT_EQ(code, 0);
  // Pages 0 and 2 are the bi-level ones; the grey page has no Group 4 data to extract.
  for (int i : {0, 2}) {
    const std::string name = "raw-00" + std::to_string(i) + ".ccitt";
    const std::string& want = std::string(pages_[i].data.begin(), pages_[i].data.end());
    EXPECT_EQ(read_file(dir_ / name), want) << name;
    EXPECT_NE(read_file(dir_ / ("raw-00" + std::to_string(i) + ".params")).find("-4"),
              std::string::npos);
  }
}

TEST_F(PdfWrite, PageSizesComeFromTheResolution) {
  if (!have_program("pdfinfo")) GTEST_SKIP() << "poppler-utils is not installed";
  int code = 0;
  // The page range makes pdfinfo list a size for every page instead of one for the document.
  const std::string out = run("pdfinfo -f 1 -l 3 " + quoted(pdf_), code);
  ASSERT_EQ(code, 0);
  for (size_t i = 0; i < sources_.size(); ++i) {
    const auto& s = sources_[i].shape;
    // pdfinfo pads the page number to four places, hence the run of spaces, which fits numbers of
    // one digit.
    const std::string key = "Page    " + std::to_string(i + 1) + " size: ";
    const size_t at = out.find(key);
    ASSERT_NE(at, std::string::npos) << out;
    double w = 0, h = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at + key.size(), "%lf x %lf", &w, &h), 2);
    // A page is pixels * 72 / dpi points, each side with its own resolution: 97 x 61 pixels at 150
    // x 75 dpi give 46.56 x 58.56, taller than wide although the image is wider than tall.
    EXPECT_NEAR(w, s.width * 72.0 / s.dpi.x, 0.01) << "page " << i + 1;
    EXPECT_NEAR(h, s.height * 72.0 / s.dpi.y, 0.01) << "page " << i + 1;
  }
  EXPECT_NE(out.find("Producer:        abic 1."), std::string::npos) << out;
  EXPECT_EQ(out.find("CreationDate"), std::string::npos) << out;
  EXPECT_NE(out.find("Pages:           3"), std::string::npos) << out;
}

TEST_F(PdfWrite, HoldsNoFontsScriptsOrReferences) {
  if (!have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  int code = 0;
  const fs::path plain = dir_ / "plain.pdf";
  // The qdf form lays the objects out as plain text for searching. Object streams are disabled so
  // that no dictionary stays hidden in compressed data, and a decode level of none keeps the
  // filter names.
  run("qpdf --qdf --decode-level=none --object-streams=disable " + quoted(pdf_) + " " +
          quoted(plain),
      code);
  ASSERT_EQ(code, 0);
  const std::string text = read_file(plain);
  // Finding a name known to be there shows that the search works; without it the absences below
  // would prove little.
  ASSERT_NE(text.find("/JBIG2Decode"), std::string::npos);
  // Grey images with PNG predictors, 4 bits a sample.
  EXPECT_NE(text.find("/Predictor 15"), std::string::npos);
  // The space and parenthesis after /F keep it from matching /Filter or /FlateDecode.
  for (const char* key : {"/Font", "/JavaScript", "/JS", "/URI", "/Launch", "/GoTo", "/OpenAction",
                          "/AA", "/EmbeddedFile", "/F (", "/Annots", "/AcroForm"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
  // Written in one pass: one body, one cross-reference table, one end.
  const std::string file = read_file(pdf_);
  EXPECT_EQ(file.find("%%EOF"), file.rfind("%%EOF"));
  // The leading line feed keeps the xref inside startxref from counting.
  EXPECT_EQ(file.find("\nxref\n"), file.rfind("\nxref\n"));
}

TEST_F(PdfWrite, RenderersOpenIt) {
  int ran = 0;
  int code = 0;
  if (have_program("pdftoppm")) {
    ++ran;
    const std::string out =
        run("pdftoppm -r 20 -gray " + quoted(pdf_) + " " + quoted(dir_ / "r") + " 2>&1", code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(out, "");  // no warnings or errors
  }
  if (have_program("gs")) {
    ++ran;
    // nullpage makes Ghostscript interpret the pages without producing output, and -q silences its
    // banner, so that anything left is a complaint.
    const std::string out =
        run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage " + quoted(pdf_) + " 2>&1", code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(out, "");
  }
  if (ran == 0) GTEST_SKIP() << "neither pdftoppm nor Ghostscript is installed";
}

TEST_F(PdfWrite, SamePagesGiveSameBytesAndDatesOnlyWhenAsked) {
  const std::string first = read_file(pdf_);
  EXPECT_EQ(pdf_bytes(pages_), first);
  PdfOptions dated;
  dated.date = 1700000000;  // 2023-11-14 22:13:20 UTC
  const std::string with_date = pdf_bytes(pages_, dated);
  EXPECT_EQ(pdf_bytes(pages_, dated), with_date);
  EXPECT_NE(with_date, first);
  if (have_program("pdfinfo")) {
    const fs::path dated_pdf = dir_ / "dated.pdf";
    std::ofstream(dated_pdf, std::ios::binary) << with_date;
    int code = 0;
    // -rawdates prints the stored date strings as they are, so the local time zone cannot change
    // the result.
    const std::string out = run("pdfinfo -rawdates " + quoted(dated_pdf), code);
    EXPECT_NE(out.find("CreationDate:    D:20231114221320Z"), std::string::npos) << out;
    EXPECT_NE(out.find("ModDate:         D:20231114221320Z"), std::string::npos) << out;
  }
  // Another page order is another document, with another /ID.
  std::vector<CodedPage> swapped = {pages_[1], pages_[0], pages_[2]};
  const std::string other = pdf_bytes(swapped);
  EXPECT_NE(other, first);
  // Takes the bytes from the last /ID, the one in the trailer. Without an /ID, rfind gives npos
  // and substr throws, which fails the test.
  const auto id = [](const std::string& pdf) { return pdf.substr(pdf.rfind("/ID"), 80); };
  EXPECT_NE(id(other), id(first));
}

TEST(PdfSourceDate, ReadsTheVariable) {
  struct Case {
    const char* value;  // nullptr: unset
    bool ok;
    int64_t date;  // -1: none
  };
  // Accepted seconds run from 0 to 253402300799, the last second of the year 9999 in UTC, and one
  // more is refused. An empty value counts as unset. " 5" is refused although strtoll and its like
  // would skip the space, and the last value does not fit in 64 bits.
  const Case cases[] = {{nullptr, true, -1},
                        {"", true, -1},
                        {"0", true, 0},
                        {"1700000000", true, 1700000000},
                        {"253402300799", true, 253402300799},
                        {"253402300800", false, -1},
                        {"-1", false, -1},
                        {"12x", false, -1},
                        {" 5", false, -1},
                        {"99999999999999999999999", false, -1}};
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      unsetenv("SOURCE_DATE_EPOCH");
    } else {
      setenv("SOURCE_DATE_EPOCH", c.value, 1);
    }
    // A stale value such as 42 shows up as a wrong date if the function leaves its argument
    // untouched, in the unset and the refused cases too.
    std::optional<int64_t> date = 42;
    const std::string e = abic::imageio::source_date_epoch(date);
    EXPECT_EQ(e.empty(), c.ok) << (c.value ? c.value : "(unset)") << ": " << e;
    EXPECT_EQ(date.value_or(-1), c.date) << (c.value ? c.value : "(unset)");
    if (!c.ok) {
      EXPECT_NE(e.find("SOURCE_DATE_EPOCH"), std::string::npos);
    }
  }
  // The environment belongs to the whole process, so a value left set could reach later tests.
  unsetenv("SOURCE_DATE_EPOCH");
}

TEST(PdfWriteRefuses, BadDocuments) {
  CodedPage good = code(make_page(16, 8, PageKind::bilevel, {200, 200}, 4));
  CodedPage no_dpi = good;
  no_dpi.shape.dpi = {0, 200};
  CodedPage empty = good;
  empty.data.clear();
  struct Case {
    std::vector<CodedPage> pages;
    const char* words;
  };
  const Case cases[] = {
      {{}, "at least one page"}, {{good, no_dpi}, "resolution"}, {{empty}, "no coded data"}};
  for (const Case& c : cases) {
    size_t written = 0;
    const std::string e = write_pdf(c.pages, {}, [&](const uint8_t*, size_t size) {
      written += size;
      return true;
    });
    EXPECT_NE(e.find(c.words), std::string::npos) << e;
    // The bad page of the second case follows a good one, yet no byte may be written: all pages
    // must be checked before output starts.
    EXPECT_EQ(written, 0u);
  }
  // An output that cannot take the bytes fails the write.
  const std::string e = write_pdf({good}, {}, [](const uint8_t*, size_t) { return false; });
  EXPECT_NE(e, "");
}

}  // namespace

// Page boxes stay within PDF's 3 to 14,400 units, rounded down; pages beyond them take a user
// unit or are scaled up to the minimum, and only a ratio no box can hold is refused.
TEST(PdfPageBox, KeepsPagesWithinPdfsLimits) {
  struct Case {
    int32_t width, height;
    Dpi dpi;
    double unit, w, h;  // unit 0: refused
  };
  // Sides are pixels * 72 / dpi, kept to four decimals: 1728 * 72 / 204 = 609.88235 becomes
  // 609.8823. The user unit is rounded up so that the divided side still fits: 40000 * 72 / 196 =
  // 14693.8776 points over 14400 is 1.02041, taken as 1.0205, and 14693.8776 / 1.0205 gives
  // 14398.7041.
  const Case cases[] = {
      {1728, 2376, {204, 196}, 1, 609.8823, 872.8163},  // rounded down, not to the nearest
      {2480, 3508, {300, 300}, 1, 595.2, 841.92},
      {1, 1, {200, 200}, 1, 3, 3},        // 0.36 points, scaled up to 3
      {1, 10, {200, 200}, 1, 3, 30},      // the image scaled with it, its shape kept
      {14400, 6, {72, 72}, 1, 14400, 6},  // the maximum as it is
      {14401, 6, {72, 72}, 1.0001, 14399.56, 5.9994},
      {1728, 40000, {204, 196}, 1.0205, 597.6309, 14398.7041},
      {1, 4800, {72, 72}, 1, 3, 14400},  // scaled to 3 by 14,400: the widest ratio
      {1, 20000, {72, 72}, 0, 0, 0},     // 3 by 60,000 points: no box holds it
  };
  for (const Case& c : cases) {
    abic::imageio::PageShape shape{c.width, c.height, PageKind::bilevel, false, c.dpi};
    abic::imageio::PdfPageBox box;
    const std::string e = abic::imageio::pdf_page_box(shape, box);
    if (c.unit == 0) {
      EXPECT_NE(e.find("cannot be a PDF page"), std::string::npos) << c.width << " x " << c.height;
      continue;
    }
    ASSERT_EQ(e, "") << c.width << " x " << c.height;
    EXPECT_DOUBLE_EQ(box.user_unit, c.unit) << c.width << " x " << c.height;
    // 1e-9 is far finer than the fourth decimal, so rounding to the nearest, 609.8824, would fail.
    EXPECT_NEAR(box.width, c.w, 1e-9) << c.width << " x " << c.height;
    EXPECT_NEAR(box.height, c.h, 1e-9) << c.width << " x " << c.height;
  }
}

TEST(PdfPageBox, AnImpossiblePageIsRefusedByTheWriter) {
  // 1 x 20000 pixels at 72 dpi is 1 x 20000 points, beyond 14,400 / 3 = 4,800 to 1. The page can
  // still be coded, so the refusal comes from write_pdf, before its first byte.
  const SourcePage bad = make_page(1, 20000, PageKind::bilevel, {72, 72}, 9);
  std::string out;
  const std::string e = write_pdf({code(bad)}, {}, [&](const uint8_t* data, size_t size) {
    out.append(reinterpret_cast<const char*>(data), size);
    return true;
  });
  EXPECT_EQ(e,
            "a page of 1 x 20000 pixels cannot be a PDF page: its sides' ratio is beyond the "
            "4,800 to 1 that PDF's page sizes allow");
  EXPECT_EQ(out, "");
}
