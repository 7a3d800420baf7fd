// Recognition and the text layer, checked against peers: Ghostscript renders a page of known
// words (A4 at 300 dpi, the same page as a 204 x 98 dpi fax and as 16-level grey), the engine
// reads it, and the document writer writes the page with its text layer (PDF/A-2b), which
// pdftotext reads back, whose word boxes are compared with those of tesseract's own command line
// on the 300 dpi page, and whose image pdfimages gives back as the writer coded it.
#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imageio/coded_page.h"
#include "imageio/image.h"
#include "imageio/pdf_write.h"
#include "ocr/recognise.h"
#include "ocr/text_layer.h"
#include "tests/imageio/document_pages.h"

namespace {

namespace fs = std::filesystem;
using abic::ocr::Box;
using abic::ocr::Engine;
using abic::ocr::PageText;
using abic::test::have_program;
using abic::test::read_file;
using abic::test::run;

TEST(OcrLanguages, CodesAreCheckedAndNamedByTheirDebianPackage) {
  struct Case {
    const char* list;
    bool good;
  };
  for (const Case& c : {Case{"eng", true}, Case{"eng+deu", true}, Case{"chi_sim+Fraktur", true},
                        Case{"", false}, Case{"eng+", false}, Case{"+eng", false},
                        Case{"../eng", false}, Case{"eng deu", false}, Case{"eng/x", false}}) {
    EXPECT_EQ(abic::ocr::check_languages(c.list).empty(), c.good) << c.list;
  }
  EXPECT_EQ(abic::ocr::language_package("deu"), "tesseract-ocr-deu");
  EXPECT_EQ(abic::ocr::language_package("chi_sim"), "tesseract-ocr-chi-sim");
}

#ifndef ABIC_HAVE_OCR

TEST(OcrEngine, SaysTheBuildHasNone) {
  std::unique_ptr<Engine> engine;
  const std::string e = Engine::open("eng", engine);
  EXPECT_NE(e.find("no OCR"), std::string::npos) << e;
  EXPECT_EQ(engine, nullptr);
}

TEST(OcrSearchablePdf, WordsInABuildWithoutTheFontAreRefusedBeforeAnythingIsWritten) {
  const abic::test::SourcePage source = abic::test::make_page(
      64, 64, abic::imageio::PageKind::bilevel, abic::imageio::Dpi{300, 300}, 1);
  abic::imageio::CodedPage coded;
  ASSERT_EQ(abic::imageio::code_page(source.shape, source.rows.data(), source.pitch, coded), "");
  PageText text;
  text.width = text.height = 15.36;
  abic::ocr::Line line;
  line.words.push_back({"word", {1, 1, 10, 5}, 90});
  text.lines.push_back(line);
  size_t written = 0;
  const auto count = [&](const uint8_t*, size_t size) {
    written += size;
    return true;
  };
  EXPECT_EQ(abic::ocr::write_searchable_pdf({coded}, {text}, {}, count),
            "this build has no text-layer font: it was built without libtesseract");
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(abic::ocr::write_searchable_pdf({coded}, {PageText{}}, {}, count), "");
  EXPECT_GT(written, 0u);
}

#else

std::string quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

// Words of a text, a line at a time, none of them a single letter or digit, which a page of
// known words need not tell from punctuation.
const char* const kVocabulary[] = {
    "archive",  "bicycle", "cabinet", "document", "evening",  "fabric",  "garden",  "harbour",
    "island",   "journey", "kitchen", "ladder",   "market",   "number",  "orange",  "pencil",
    "quarter",  "river",   "silver",  "table",    "umbrella", "village", "window",  "yellow",
    "zebra",    "account", "balance", "copper",   "distant",  "engine",  "forest",  "gentle",
    "hollow",   "iron",    "jacket",  "kettle",   "lantern",  "meadow",  "narrow",  "office",
    "planet",   "quiet",   "rabbit",  "saddle",   "timber",   "upper",   "velvet",  "winter",
    "answer",   "bridge",  "candle",  "danger",   "empire",   "finger",  "golden",  "hammer",
    "insect",   "jungle",  "knight",  "letter",   "mirror",   "needle",  "orchard", "pepper",
    "question", "rocket",  "shadow",  "thunder",  "useful",   "valley",  "wonder",  "brown",
    "quick",    "jumps",   "over",    "lazy",     "dog",      "fox",     "seven",   "wizards",
    "judge",    "boxes",   "of",      "the",      "and",      "to",      "in",      "is",
    "was",      "for",     "on",      "with",     "as",       "by",      "at",      "from",
    "page",     "scan",    "copy",    "print",    "paper",    "image",   "reader",  "stone",
    "cloud",    "money"};

struct RenderedPage {
  fs::path file;
  std::vector<std::string> words;  // in reading order
};

// The page's PostScript: 12-point Times on A4, 44 lines of 9 words from the vocabulary.
std::string page_postscript(std::vector<std::string>& words) {
  std::ostringstream ps;
  ps << "%!PS\n<< /PageSize [595 842] >> setpagedevice\n/Times-Roman findfont 12 scalefont "
        "setfont\n";
  const size_t n = std::size(kVocabulary);
  size_t k = 0;
  for (int line = 0; line < 44; ++line) {
    ps << "72 " << (780 - line * 16) << " moveto (";
    for (int i = 0; i < 9; ++i) {
      const std::string w = kVocabulary[(k * 37 + 11) % n];
      ++k;
      words.push_back(w);
      ps << (i ? " " : "") << w;
    }
    ps << ") show\n";
  }
  ps << "showpage\n";
  return ps.str();
}

// How many of `expected` are in `found`, each found word counted once.
size_t words_found(const std::vector<std::string>& expected, std::vector<std::string> found) {
  std::multiset<std::string> pool(found.begin(), found.end());
  size_t hits = 0;
  for (const std::string& w : expected) {
    auto it = pool.find(w);
    if (it != pool.end()) {
      ++hits;
      pool.erase(it);
    }
  }
  return hits;
}

std::vector<std::string> words_of(const PageText& page) {
  std::vector<std::string> words;
  for (const auto& line : page.lines) {
    for (const auto& w : line.words) words.push_back(w.text);
  }
  return words;
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

struct BoxedWord {
  std::string text;
  Box box;
};

double overlap(const Box& a, const Box& b) {
  const double w = std::min(a.right, b.right) - std::max(a.left, b.left);
  const double h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  if (w <= 0 || h <= 0) return 0;
  const double area = [](const Box& r) { return (r.right - r.left) * (r.bottom - r.top); }(a) +
                      [](const Box& r) { return (r.right - r.left) * (r.bottom - r.top); }(b);
  return w * h / (area - w * h);
}

// Words matched by their text to reference words (each reference word the one of the same text
// that overlaps it most): how many of the reference words were matched, and how many of those
// overlap by half or more (intersection over union).
struct BoxAgreement {
  size_t reference = 0;
  size_t matched = 0;
  size_t overlapping = 0;
};

BoxAgreement compare_boxes(const std::vector<BoxedWord>& reference,
                           const std::vector<BoxedWord>& words) {
  BoxAgreement a;
  for (const BoxedWord& r : reference) {
    ++a.reference;
    double best = -1;
    for (const BoxedWord& w : words) {
      if (w.text == r.text) best = std::max(best, overlap(r.box, w.box));
    }
    if (best < 0) continue;
    ++a.matched;
    if (best >= 0.5) ++a.overlapping;
  }
  return a;
}

// pdftotext -bbox: the words of page 1 with their boxes in points from the top-left corner.
std::vector<BoxedWord> pdftotext_boxes(const std::string& html) {
  std::vector<BoxedWord> words;
  const std::regex word(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator();
       ++it) {
    const std::smatch& m = *it;
    words.push_back({m[5], {std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])}});
  }
  return words;
}

// tesseract's TSV: its word boxes, in pixels at `dpi`, given in points.
std::vector<BoxedWord> tesseract_boxes(const std::string& tsv, double dpi) {
  std::vector<BoxedWord> words;
  std::istringstream in(tsv);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    if (cells.size() < 12 || cells[0] != "5" || split_words(cells[11]).empty()) continue;
    const double k = 72.0 / dpi;
    const double left = std::stod(cells[6]) * k;
    const double top = std::stod(cells[7]) * k;
    words.push_back(
        {cells[11], {left, top, left + std::stod(cells[8]) * k, top + std::stod(cells[9]) * k}});
  }
  return words;
}

int process_threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// The PDF of `pages` with their text layers (none when `texts` is empty). The pages keep their
// G4 coding, so that an image stream can be compared with its coded page.
std::string searchable_pdf(const std::vector<abic::imageio::CodedPage>& pages,
                           const std::vector<PageText>& texts, bool pdfa = false,
                           std::string* error = nullptr) {
  std::string bytes;
  abic::imageio::PdfOptions options;
  options.images = abic::imageio::PdfImages::g4;
  options.pdfa = pdfa;
  const std::string e =
      abic::ocr::write_searchable_pdf(pages, texts, options, [&](const uint8_t* data, size_t size) {
        bytes.append(reinterpret_cast<const char*>(data), size);
        return true;
      });
  if (error != nullptr) {
    *error = e;
  } else {
    EXPECT_EQ(e, "");
  }
  return bytes;
}

std::string pdf_of(const abic::imageio::CodedPage& coded, const PageText* text, bool pdfa = false) {
  return searchable_pdf(
      {coded}, text != nullptr ? std::vector<PageText>{*text} : std::vector<PageText>{}, pdfa);
}

// The PDF/A-2b checks of the document writer's tests (through pikepdf) find no fault in `file`.
void expect_pdfa(const fs::path& file) {
  int code = 0;
  run(std::string(ABIC_PYTHON) + " -c 'import pikepdf' 2>/dev/null", code);
  if (code != 0) {
    std::cout << "python3-pikepdf is not installed: the PDF/A checks were not run\n";
    return;
  }
  const std::string out =
      run(std::string(ABIC_PYTHON) + " " + quoted(fs::path(ABIC_READERS_DIR) / "pikepdf_check.py") +
              " pdfa " + quoted(file) + " 2>&1",
          code);
  EXPECT_EQ(code, 0) << file << ":\n" << out;
  EXPECT_EQ(out, "") << file;
}

// The raw (still coded) data of page `index`'s image.
std::string image_stream(const std::string& pdf_bytes, size_t index = 0) {
  QPDF pdf;
  pdf.processMemoryFile("page", pdf_bytes.data(), pdf_bytes.size());
  QPDFPageObjectHelper page = QPDFPageDocumentHelper(pdf).getAllPages().at(index);
  auto images = page.getImages();
  if (images.size() != 1) return {};
  auto data = images.begin()->second.getRawStreamData();
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

class Ocr : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!have_program("gs")) return;
    std::string pattern = (fs::path(::testing::TempDir()) / "abic_ocr_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = new fs::path(pattern);
    words_ = new std::vector<std::string>;
    std::ofstream(*dir_ / "page.ps") << page_postscript(*words_);
    struct Render {
      const char* file;
      const char* options;
    };
    for (const Render& r : {Render{"page300.pbm", "-sDEVICE=pbmraw -r300"},
                            Render{"fax.pbm", "-sDEVICE=pbmraw -r204x98"},
                            Render{"narrow.pbm", "-sDEVICE=pbmraw -r98x204"},
                            Render{"grey.pgm", "-sDEVICE=pgmraw -r300 -dTextAlphaBits=4"}}) {
      int code = 0;
      const std::string out = run("gs -q -dSAFER -dBATCH -dNOPAUSE " + std::string(r.options) +
                                      " -sOutputFile=" + quoted(*dir_ / r.file) + " " +
                                      quoted(*dir_ / "page.ps") + " 2>&1",
                                  code);
      ASSERT_EQ(code, 0) << out;
    }
    const std::string e = Engine::open("eng", engine_);
    ASSERT_EQ(e, "") << e;
  }
  static void TearDownTestSuite() {
    engine_.reset();
    if (dir_ != nullptr) {
      std::error_code ignored;
      fs::remove_all(*dir_, ignored);
    }
    delete dir_;
    delete words_;
    dir_ = nullptr;
    words_ = nullptr;
  }
  void SetUp() override {
    if (engine_ == nullptr) GTEST_SKIP() << "Ghostscript (gs) is not installed";
  }

  static abic::imageio::Image read(const char* name) {
    abic::imageio::Image image;
    const std::string e = abic::imageio::read_image_file((*dir_ / name).string(), image);
    EXPECT_EQ(e, "") << e;
    return image;
  }
  static PageText recognise(const abic::imageio::Image& image, abic::imageio::Dpi dpi) {
    PageText page;
    const std::string e = engine_->recognise(abic::imageio::view_of(image), dpi, page);
    EXPECT_EQ(e, "") << e;
    return page;
  }
  static abic::imageio::CodedPage code(const abic::imageio::Image& image, abic::imageio::Dpi dpi) {
    abic::imageio::PageShape shape{image.header.width, image.header.height, image.header.kind,
                                   image.zero_is_black, dpi};
    abic::imageio::CodedPage coded;
    const std::string e = abic::imageio::code_page(shape, image.pixels.data(), image.pitch, coded);
    EXPECT_EQ(e, "") << e;
    return coded;
  }

  // tesseract's TSV of the 300 dpi page, from its command line (one thread, as a neighbour on a
  // shared machine), made once.
  static const std::string& tesseract_tsv() {
    static const std::string tsv = [] {
      int code = 0;
      std::string out = run("OMP_THREAD_LIMIT=1 tesseract --dpi 300 " +
                                quoted(*dir_ / "page300.pbm") + " - tsv 2>/dev/null",
                            code);
      return code == 0 ? out : std::string();
    }();
    return tsv;
  }

  static fs::path* dir_;
  static std::vector<std::string>* words_;
  static std::unique_ptr<Engine> engine_;
};

fs::path* Ocr::dir_ = nullptr;
std::vector<std::string>* Ocr::words_ = nullptr;
std::unique_ptr<Engine> Ocr::engine_;

TEST_F(Ocr, PageAt300DpiInATextLayerThatPdftotextReadsWithTesseractsBoxes) {
  for (const char* p : {"pdftotext", "pdffonts", "tesseract"}) {
    if (!have_program(p)) GTEST_SKIP() << p << " is not installed";
  }
  const abic::imageio::Image image = read("page300.pbm");
  ASSERT_EQ(image.header.kind, abic::imageio::PixelKind::bilevel);
  const int threads = process_threads();
  const PageText page = recognise(image, {300, 300});
  // Tesseract ran on this thread alone: no OpenMP team was started (its threads would stay).
  EXPECT_EQ(process_threads(), threads);
  EXPECT_NEAR(page.width, 595, 1);
  EXPECT_NEAR(page.height, 842, 1);

  const size_t total = words_->size();
  std::cout << "300 dpi: words found " << words_found(*words_, words_of(page)) << " of " << total
            << "\n";
  EXPECT_GE(words_found(*words_, words_of(page)), total * 97 / 100);
  EXPECT_GE(words_found(*words_, split_words(page.text)), total * 97 / 100);
  EXPECT_EQ(abic::ocr::document_text({page, page}), page.text + "\f" + page.text + "\f");

  const abic::imageio::CodedPage coded = code(image, {300, 300});
  const std::string plain = pdf_of(coded, nullptr);
  // The searchable page as an archive keeps it: PDF/A-2b.
  const std::string searchable = pdf_of(coded, &page, true);
  const fs::path pdf = *dir_ / "page300.pdf";
  std::ofstream(pdf, std::ios::binary) << searchable;
  // The image is the writer's stream, byte for byte, with or without the text layer.
  EXPECT_EQ(image_stream(searchable), std::string(coded.data.begin(), coded.data.end()));
  EXPECT_EQ(image_stream(plain), image_stream(searchable));
  EXPECT_EQ(pdf_of(coded, &page, true), searchable);  // the same words give the same bytes
  expect_pdfa(pdf);
  int code = 0;
  if (have_program("pdfimages")) {
    const std::string out =
        run("pdfimages -ccitt " + quoted(pdf) + " " + quoted(*dir_ / "image") + " 2>&1", code);
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(read_file(*dir_ / "image-000.ccitt"),
              std::string(coded.data.begin(), coded.data.end()));
  }

  const std::string text = run("pdftotext " + quoted(pdf) + " - 2>&1", code);
  ASSERT_EQ(code, 0) << text;
  EXPECT_GE(words_found(*words_, split_words(text)), total * 97 / 100) << text;
  // A line's words share one baseline and size, so the extractor keeps them one line in order,
  // and the lines of the text share one size, so it keeps them one block.
  std::string first_lines;
  for (size_t i = 0; i < 18; ++i) first_lines += (i == 0 ? "" : i == 9 ? "\n" : " ") + (*words_)[i];
  EXPECT_EQ(text.substr(0, first_lines.size()), first_lines) << text;
  if (have_program("qpdf")) {
    const std::string check = run("qpdf --check " + quoted(pdf) + " 2>&1", code);
    EXPECT_EQ(code, 0) << check;
  }

  const std::string fonts = run("pdffonts " + quoted(pdf) + " 2>&1", code);
  ASSERT_EQ(code, 0) << fonts;
  std::istringstream rows(fonts);
  std::string row;
  std::getline(rows, row);
  std::getline(rows, row);
  int listed = 0;
  // name, type, encoding, then "emb sub uni" as yes or no, and the object's number.
  const std::regex columns(R"(\s(yes|no)\s+(yes|no)\s+(yes|no)\s+[0-9]+\s+[0-9]+\s*$)");
  while (std::getline(rows, row)) {
    ++listed;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(row, m, columns)) << row;
    EXPECT_EQ(m[1], "yes") << "not embedded: " << row;
    EXPECT_EQ(m[3], "yes") << "no ToUnicode map: " << row;
  }
  EXPECT_EQ(listed, 1) << fonts;

  const std::string& tsv = tesseract_tsv();
  ASSERT_FALSE(tsv.empty());
  const std::string html = run("pdftotext -bbox " + quoted(pdf) + " - 2>&1", code);
  ASSERT_EQ(code, 0) << html;
  const BoxAgreement a = compare_boxes(tesseract_boxes(tsv, 300), pdftotext_boxes(html));
  ASSERT_GE(a.reference, total * 97 / 100);
  EXPECT_GE(a.matched, a.reference * 97 / 100);
  std::cout << "tesseract's words " << a.reference << ", matched " << a.matched
            << ", overlapping by half or more " << a.overlapping << "\n";
  EXPECT_GE(a.overlapping, a.matched * 90 / 100)
      << a.overlapping << " of " << a.matched << " words overlap by half or more";
}

TEST_F(Ocr, PagesOfNonSquarePixelsAreReadStretchedAndTheirBoxesMappedBack) {
  for (const char* p : {"pdftotext", "tesseract"}) {
    if (!have_program(p)) GTEST_SKIP() << p << " is not installed";
  }
  struct Case {
    const char* file;
    abic::imageio::Dpi dpi;
  };
  // A fax (stretched down the page), and its transpose in resolution (stretched across).
  for (const Case& c : {Case{"fax.pbm", {204, 98}}, Case{"narrow.pbm", {98, 204}}}) {
    SCOPED_TRACE(c.file);
    const abic::imageio::Image image = read(c.file);
    const PageText page = recognise(image, c.dpi);
    EXPECT_NEAR(page.width, 595, 1);
    EXPECT_NEAR(page.height, 842, 1);
    const size_t total = words_->size();
    std::cout << c.file << ": words found " << words_found(*words_, words_of(page)) << " of "
              << total << "\n";
    EXPECT_GE(words_found(*words_, words_of(page)), total * 90 / 100);

    const fs::path pdf = *dir_ / (std::string(c.file) + ".pdf");
    std::ofstream(pdf, std::ios::binary) << pdf_of(code(image, c.dpi), &page);
    int code = 0;
    const std::string text = run("pdftotext " + quoted(pdf) + " - 2>&1", code);
    ASSERT_EQ(code, 0) << text;
    EXPECT_GE(words_found(*words_, split_words(text)), total * 90 / 100) << text;

    // The same page at 300 dpi, read by tesseract itself, places the words on paper where this
    // page's text layer has them.
    const std::string& tsv = tesseract_tsv();
    ASSERT_FALSE(tsv.empty());
    const std::string html = run("pdftotext -bbox " + quoted(pdf) + " - 2>&1", code);
    ASSERT_EQ(code, 0) << html;
    const BoxAgreement a = compare_boxes(tesseract_boxes(tsv, 300), pdftotext_boxes(html));
    EXPECT_GE(a.matched, a.reference * 90 / 100);
    std::cout << "tesseract's words " << a.reference << ", matched " << a.matched
              << ", overlapping by half or more " << a.overlapping << "\n";
    EXPECT_GE(a.overlapping, a.matched * 90 / 100)
        << a.overlapping << " of " << a.matched << " words overlap by half or more";
  }
}

TEST_F(Ocr, PageBeyondTesseractsCoordinatesIsRefused) {
  // Tesseract keeps coordinates in 16 bits: a page (or its stretched copy) wider than that is
  // refused before any of it is copied.
  abic::imageio::Image wide;
  wide.header = {40000, 8, abic::imageio::PixelKind::bilevel};
  wide.pitch = abic::imageio::row_pitch(wide.header);
  wide.pixels.assign(static_cast<size_t>(wide.pitch) * 8, 0);
  PageText page;
  std::string e = engine_->recognise(abic::imageio::view_of(wide), {300, 300}, page);
  EXPECT_NE(e.find("32767"), std::string::npos) << e;
  wide.header.width = 20000;
  e = engine_->recognise(abic::imageio::view_of(wide), {100, 200}, page);  // stretched to 40000
  EXPECT_NE(e.find("32767"), std::string::npos) << e;
}

TEST_F(Ocr, GreyPageIsReadAtItsSixteenLevels) {
  const abic::imageio::Image image = read("grey.pgm");
  ASSERT_EQ(image.header.kind, abic::imageio::PixelKind::grey4);
  const PageText page = recognise(image, {300, 300});
  std::cout << "grey: words found " << words_found(*words_, words_of(page)) << " of "
            << words_->size() << "\n";
  EXPECT_GE(words_found(*words_, words_of(page)), words_->size() * 97 / 100);
}

// Process CPU seconds (user and system) so far.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

TEST_F(Ocr, PageWhoseZeroBitsAreBlackIsReadAsTheSamePage) {
  abic::imageio::Image image = read("fax.pbm");
  const PageText plain = recognise(image, {204, 98});
  for (uint8_t& byte : image.pixels) byte = static_cast<uint8_t>(~byte);
  image.zero_is_black = true;
  const PageText flipped = recognise(image, {204, 98});
  EXPECT_GE(words_found(*words_, words_of(flipped)), words_->size() * 90 / 100);
  EXPECT_EQ(flipped.text, plain.text);
}

TEST_F(Ocr, RecognitionOnAWorkerThreadUsesThatThreadAlone) {
  // The waiting main thread uses no CPU, so a recognition on one thread costs at most the wall
  // time it takes; tesseract's own teams would cost several times that.
  const abic::imageio::Image image = read("page300.pbm");
  PageText page;
  std::string e;
  const double cpu = process_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  std::thread worker([&] {
    e = engine_->recognise(abic::imageio::view_of(image), {300, 300}, page);
  });
  worker.join();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double used = process_cpu_seconds() - cpu;
  ASSERT_EQ(e, "");
  EXPECT_FALSE(page.lines.empty());
  EXPECT_LE(used, wall * 1.1 + 0.05) << used << " s of CPU in " << wall << " s";
}

TEST_F(Ocr, PageTooFarFromSquareIsRefused) {
  const abic::imageio::Image image = read("fax.pbm");
  PageText page;
  const std::string e = engine_->recognise(abic::imageio::view_of(image), {1000, 100}, page);
  EXPECT_NE(e.find("too far from square"), std::string::npos) << e;
  EXPECT_TRUE(page.lines.empty());
}

TEST(OcrEngine, MissingLanguageNamesItsDebianPackage) {
  std::unique_ptr<Engine> engine;
  std::string e = Engine::open("eng+xqz", engine);
  EXPECT_EQ(engine, nullptr);
  EXPECT_NE(e.find("'xqz'"), std::string::npos) << e;
  EXPECT_NE(e.find("tesseract-ocr-xqz"), std::string::npos) << e;

  // The data is looked for where tesseract looks: TESSDATA_PREFIX first.
  std::string pattern = (fs::path(::testing::TempDir()) / "abic_tessdata_XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const char* old = getenv("TESSDATA_PREFIX");
  const std::string saved = old != nullptr ? old : "";
  setenv("TESSDATA_PREFIX", pattern.c_str(), 1);
  e = Engine::open("eng", engine);
  if (old != nullptr) {
    setenv("TESSDATA_PREFIX", saved.c_str(), 1);
  } else {
    unsetenv("TESSDATA_PREFIX");
  }
  fs::remove_all(pattern);
  EXPECT_EQ(engine, nullptr);
  EXPECT_NE(e.find("tesseract-ocr-eng"), std::string::npos) << e;
  EXPECT_NE(e.find(pattern), std::string::npos) << e;
}

TEST(OcrTextLayer, WordsAreUtf16OnOneBaselineAndScaledToTheirBoxes) {
  PageText page;
  page.width = 200;
  page.height = 100;
  abic::ocr::Line line;
  line.box = {10, 20, 110, 40};
  line.baseline = 35;
  line.words.push_back({"Grüße", {10, 20, 60, 35}, 90});
  line.words.push_back({"\xF0\x9F\x98\x80", {70, 25, 80, 35}, 90});  // U+1F600, a surrogate pair
  line.words.push_back({"a\xC3", {90, 25, 110, 35}, 90});            // cut short: U+FFFD
  page.lines.push_back(line);
  // The size: the mean height above the baseline, (15 + 10 + 10) / 3, over the font's ascent
  // (0.6 em); the scale: the box's width over the glyphs' (half an em each).
  const double size = 35.0 / 3 / 0.6;
  const std::string content = abic::ocr::text_layer_content(page, "/F");
  EXPECT_EQ(content.rfind("q\nBT\n3 Tr\n/F 19.44 Tf\n", 0), 0u) << content;
  EXPECT_NEAR(100 * 50 / (5 * 0.5 * size), 102.86, 0.005);
  EXPECT_NE(content.find("102.86 Tz 1 0 0 1 10 65 Tm <0047007200FC00DF00650020> Tj\n"),
            std::string::npos)
      << content;
  EXPECT_NE(content.find("51.43 Tz 1 0 0 1 70 65 Tm <D83DDE000020> Tj\n"), std::string::npos)
      << content;
  EXPECT_NE(content.find("Tm <0061FFFD> Tj\nET\nQ\n"), std::string::npos) << content;
  EXPECT_EQ(abic::ocr::text_layer_content(PageText{}, "/F"), "");
}

TEST(OcrTextLayer, BodyLinesShareTheMedianSizeAndAHeadingKeepsItsOwn) {
  PageText page;
  page.height = 300;
  // Heights above the baseline: 18 for the heading, 6, 6.6, 7.2 and 6.6 for the body; sizes over
  // the ascent of 0.6 em: 30, then 10, 11, 12 and 11, within 15 % of the median, 11.
  for (double above : {18.0, 6.0, 6.6, 7.2, 6.6}) {
    abic::ocr::Line line;
    line.baseline = 100;
    line.box = {10, 100 - above, 60, 100};
    line.words.push_back({"word", {10, 100 - above, 60, 100}, 90});
    page.lines.push_back(line);
  }
  const std::string content = abic::ocr::text_layer_content(page, "/F");
  std::vector<std::string> sizes;
  std::istringstream in(content);
  for (std::string op; std::getline(in, op);) {
    if (op.size() > 3 && op.compare(op.size() - 3, 3, " Tf") == 0) sizes.push_back(op);
  }
  EXPECT_EQ(sizes,
            (std::vector<std::string>{"/F 30 Tf", "/F 11 Tf", "/F 11 Tf", "/F 11 Tf", "/F 11 Tf"}))
      << content;
}

// A coded bi-level page of `width` x `height` pixels at `dpi`, as the document tests make them.
abic::imageio::CodedPage small_page(int32_t width, int32_t height, abic::imageio::Dpi dpi,
                                    uint32_t seed) {
  const abic::test::SourcePage source =
      abic::test::make_page(width, height, abic::imageio::PageKind::bilevel, dpi, seed);
  abic::imageio::CodedPage coded;
  const std::string e =
      abic::imageio::code_page(source.shape, source.rows.data(), source.pitch, coded);
  EXPECT_EQ(e, "") << e;
  return coded;
}

// A page of `lines` lines of `per_line` words, each word 40 points wide, 12 points down a line.
PageText page_of_words(double width, double height, int lines, int per_line,
                       const std::string& word) {
  PageText page;
  page.width = width;
  page.height = height;
  for (int l = 0; l < lines; ++l) {
    abic::ocr::Line line;
    const double top = 20 + 12 * l;
    line.box = {10, top, 10 + 45.0 * per_line, top + 9};
    line.baseline = top + 7;
    for (int i = 0; i < per_line; ++i) {
      line.words.push_back({word + std::to_string(l * per_line + i),
                            {10 + 45.0 * i, top, 50 + 45.0 * i, top + 7},
                            90});
    }
    page.lines.push_back(line);
  }
  return page;
}

TEST(OcrSearchablePdf, FontOnceImagesUnchangedLayersWherePagesHaveWords) {
  // A4 at 300 dpi with words, the same without, a page 2.4 points wide that the writer scales up
  // to PDF's least side of 3 points, and one 16,800 points wide that takes a user unit: the
  // word's box goes with the page.
  const std::vector<abic::imageio::CodedPage> pages = {
      small_page(2480, 3508, {300, 300}, 1), small_page(2480, 3508, {300, 300}, 2),
      small_page(10, 3000, {300, 300}, 3), small_page(70000, 40, {300, 300}, 4)};
  const auto one_word = [](double width, double height, Box box) {
    PageText page;
    page.width = width;
    page.height = height;
    abic::ocr::Line line;
    line.box = box;
    line.baseline = box.bottom;
    line.words.push_back({"far", box, 90});
    page.lines.push_back(line);
    return page;
  };
  const std::vector<PageText> texts = {page_of_words(595.2, 841.92, 3, 4, "alpha"), PageText{},
                                       one_word(2.4, 720, {0, 100, 2.4, 110}),
                                       one_word(16800, 9.6, {8400, 1, 16800, 8})};
  const std::string plain = searchable_pdf(pages, {});
  const std::string searchable = searchable_pdf(pages, texts);
  EXPECT_EQ(searchable_pdf(pages, texts), searchable);
  // Texts without words are no text layers: the bytes of the plain document.
  EXPECT_EQ(searchable_pdf(pages, std::vector<PageText>(4)), plain);
  std::string direct;
  abic::imageio::PdfOptions options;
  options.images = abic::imageio::PdfImages::g4;
  ASSERT_EQ(abic::imageio::write_pdf(pages, options,
                                     [&](const uint8_t* data, size_t size) {
                                       direct.append(reinterpret_cast<const char*>(data), size);
                                       return true;
                                     }),
            "");
  EXPECT_EQ(plain, direct);

  QPDF pdf;
  pdf.processMemoryFile("searchable", searchable.data(), searchable.size());
  std::vector<QPDFPageObjectHelper> all = QPDFPageDocumentHelper(pdf).getAllPages();
  ASSERT_EQ(all.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(image_stream(searchable, i), image_stream(plain, i));
  int descriptors = 0;
  for (QPDFObjectHandle o : pdf.getAllObjects()) {
    QPDFObjectHandle d = o.isStream() ? o.getDict() : o;
    if (d.isDictionary() && d.getKey("/Type").isNameAndEquals("/FontDescriptor")) ++descriptors;
  }
  EXPECT_EQ(descriptors, 1);
  const auto resources = [&](size_t i) { return all[i].getObjectHandle().getKey("/Resources"); };
  const QPDFObjectHandle font = resources(0).getKey("/Font").getKey("/FTxt");
  ASSERT_TRUE(font.isIndirect());
  EXPECT_EQ(resources(2).getKey("/Font").getKey("/FTxt").getObjGen(), font.getObjGen());
  EXPECT_EQ(resources(3).getKey("/Font").getKey("/FTxt").getObjGen(), font.getObjGen());
  EXPECT_FALSE(resources(1).hasKey("/Font"));

  int code = 0;
  const fs::path dir = fs::path(::testing::TempDir());
  const fs::path file = dir / ("abic_searchable_" + std::to_string(getpid()) + ".pdf");
  std::ofstream(file, std::ios::binary) << searchable;
  if (have_program("qpdf")) {
    const std::string check = run("qpdf --check " + quoted(file) + " 2>&1", code);
    EXPECT_EQ(code, 0) << check;
  }
  // As PDF/A-2b, with its pages of every kind of layer.
  const fs::path archival = dir / ("abic_searchable_" + std::to_string(getpid()) + "-pdfa.pdf");
  std::ofstream(archival, std::ios::binary) << searchable_pdf(pages, texts, true);
  expect_pdfa(archival);
  fs::remove(archival);
  if (have_program("pdftotext")) {
    const std::string first = run("pdftotext -f 1 -l 1 " + quoted(file) + " - 2>&1", code);
    EXPECT_NE(first.find("alpha0 alpha1 alpha2 alpha3"), std::string::npos) << first;
    EXPECT_NE(first.find("alpha11"), std::string::npos) << first;
    const std::string second = run("pdftotext -f 2 -l 2 " + quoted(file) + " - 2>&1", code);
    EXPECT_EQ(second.find_first_not_of(" \n\f"), std::string::npos) << second;
    // The narrow page's word spans the page across, as the image does, and the wide page's
    // word its right half, whatever unit pdftotext gives them in (its glyphs may be so narrow
    // that pdftotext cuts the word into pieces).
    for (const int n : {3, 4}) {
      SCOPED_TRACE(n);
      const std::string at = " -f " + std::to_string(n) + " -l " + std::to_string(n) + " ";
      const std::string html = run("pdftotext -bbox" + at + quoted(file) + " - 2>&1", code);
      std::smatch m;
      ASSERT_TRUE(std::regex_search(html, m, std::regex(R"re(<page width="([0-9.]+)")re")));
      const double width = std::stod(m[1]);
      const std::regex word(R"re(xMin="([0-9.]+)" yMin="[0-9.]+" xMax="([0-9.]+)")re");
      double left = 1e9;
      double right = -1e9;
      for (auto it = std::sregex_iterator(html.begin(), html.end(), word);
           it != std::sregex_iterator(); ++it) {
        left = std::min(left, std::stod((*it)[1]));
        right = std::max(right, std::stod((*it)[2]));
      }
      EXPECT_NEAR(left / width, n == 3 ? 0 : 0.5, 0.01) << html;
      EXPECT_NEAR(right / width, 1, 0.01) << html;
    }
  }
  fs::remove(file);

  std::string e;
  EXPECT_EQ(searchable_pdf(pages, {texts[0]}, false, &e), "");
  EXPECT_EQ(e, "the text layers (1) do not match the pages (4)");
}

// Where a block is kept, so that the compiler cannot leave out its allocation.
void* volatile heap_sink = nullptr;

// The heap in use (small blocks and mapped ones).
size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

TEST(OcrSearchablePdf, MemoryIsOnePagesLayerAndTheFontBeyondThePages) {
  // The most the writer holds while writing (sampled at every write), beyond the pages and their
  // texts, for documents of 100 and of 1,000 pages that each carry a text layer of 400 words.
  {
    const size_t before = heap_in_use();
    std::vector<char> block(1 << 20, 1);
    heap_sink = block.data();  // kept, so the block is really allocated
    if (heap_in_use() < before + block.size()) {
      GTEST_SKIP() << "the allocator does not report its use (a sanitizer's build)";
    }
  }
  const abic::imageio::CodedPage one = small_page(400, 400, {300, 300}, 4);
  const PageText text = page_of_words(595.2, 841.92, 40, 10, "word");
  const std::string layer = abic::ocr::text_layer_content(text, "/FTxt");
  std::vector<size_t> held;
  for (const size_t n : {size_t{100}, size_t{1000}}) {
    const std::vector<abic::imageio::CodedPage> pages(n, one);
    const std::vector<PageText> texts(n, text);
    abic::imageio::PdfOptions options;
    options.images = abic::imageio::PdfImages::g4;  // no page recoded
    size_t written = 0;
    const size_t before = heap_in_use();
    size_t peak = before;
    const std::string e =
        abic::ocr::write_searchable_pdf(pages, texts, options, [&](const uint8_t*, size_t size) {
          written += size;
          peak = std::max(peak, heap_in_use());
          return true;
        });
    ASSERT_EQ(e, "");
    held.push_back(peak - before);
    std::cout << n << " pages with a text layer of " << layer.size() << " bytes each: " << written
              << " bytes written, at most " << held.back() << " bytes held\n";
  }
  // A page more costs its offsets alone (24 bytes and the table's slack), not its layer; a
  // document, one page's layer a few times over (the layer, the content stream it is drawn in,
  // its Flate data) and the font's objects, which are small.
  EXPECT_LT((held[1] - std::min(held[1], held[0])) / 900, 100u);
  EXPECT_LT(held[0], 4 * layer.size() + 32 * 1024);
}
#endif

}  // namespace
