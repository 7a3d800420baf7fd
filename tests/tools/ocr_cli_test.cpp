// Searchable documents through the built tool: pages of known words rendered by Ghostscript at
// 300 dpi on A4, decoded with --ocr on every road (one file, --document, --output-dir,
// --manifest) and read back with poppler's pdftotext and pdfimages; --to txt; the same bytes at
// -j 1 and -j 2; the refusals.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../imageio/document_pages.h"
#include "../support/tool_sandbox.h"

namespace {

using abic::test::Result;

// The words of each page, as drawn; every one is a dictionary word of at least three letters, so
// that tesseract reads them as they stand.
const std::vector<std::vector<std::string>> kPageWords = {
    {"The", "quick", "brown", "fox", "jumps", "over", "the", "lazy", "dog", "near", "seven",
     "rivers"},
    {"Archive", "records", "should", "remain", "searchable", "after", "many", "years", "of",
     "careful", "storage"}};

// PostScript drawing `words` in lines of five at 28 points (each fits across A4).
std::string postscript_of(const std::vector<std::string>& words) {
  std::string ps = "%!PS\n/Helvetica findfont 28 scalefont setfont\n";
  for (size_t i = 0; i < words.size(); i += 5) {
    std::string line;
    for (size_t j = i; j < words.size() && j < i + 5; ++j) line += (j > i ? " " : "") + words[j];
    ps += "72 " + std::to_string(700 - 50 * static_cast<int>(i / 5)) + " moveto (" + line +
          ") show\n";
  }
  return ps + "showpage\n";
}

// The share of `words` found, each at most as often as it is in the text.
double share_found(const std::vector<std::string>& words, const std::string& text) {
  std::vector<std::string> read;
  std::istringstream in(text);
  for (std::string w; in >> w;) read.push_back(w);
  size_t found = 0;
  for (const std::string& w : words) {
    for (std::string& r : read) {
      if (r == w) {
        ++found;
        r.clear();
        break;
      }
    }
  }
  return static_cast<double>(found) / static_cast<double>(words.size());
}

class OcrTool : public abic::test::ToolSandbox {
 protected:
  void SetUp() override {
    ToolSandbox::SetUp();
    if (!ABIC_TEST_HAVE_OCR) GTEST_SKIP() << "this build has no OCR";
    for (const char* p : {"gs", "pdftotext", "pdfimages"}) {
      if (!abic::test::have_program(p)) GTEST_SKIP() << p << " is not installed";
    }
    for (size_t i = 0; i < kPageWords.size(); ++i) {
      const std::string name = "p" + std::to_string(i + 1);
      put(name + ".ps", postscript_of(kPageWords[i]));
      const Result r =
          sh("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -g2480x3508 "
             "-sOutputFile=" +
             name + ".pbm " + name + ".ps && abic encode -q " + name + ".pbm " + name + ".abic");
      ASSERT_EQ(r.code, 0) << r.err;
    }
  }

  static constexpr const char* kSize = " --width 2480 --height 3508 ";
};

TEST_F(OcrTool, EveryRoadWritesTheWordsOverTheSameImage) {
  put("m.csv",
      "file,width,height,kind,document,page\n"
      "p2.abic,2480,3508,bi-level,doc,2\np1.abic,2480,3508,bi-level,doc,1\n"
      "p1.abic,2480,3508,bi-level,,\n");
  Result r = sh(std::string("abic decode") + kSize + "p1.abic plain.pdf && abic decode --ocr" +
                kSize + "p1.abic one.pdf && abic decode --ocr --ocr-lang eng" + kSize +
                "--document doc.pdf p1.abic p2.abic && abic decode -q --ocr --to pdf" + kSize +
                "--output-dir folder p1.abic && abic decode -q --ocr --to pdf --manifest m.csv "
                "--output-dir rows");
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* file : {"one.pdf", "folder/p1.pdf", "rows/p1.pdf"}) {
    r = sh(std::string("pdftotext ") + file + " -");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_GE(share_found(kPageWords[0], r.out), 0.97) << file << ": " << r.out;
  }
  for (const char* file : {"doc.pdf", "rows/doc.pdf"}) {
    for (int page = 1; page <= 2; ++page) {
      const std::string n = std::to_string(page);
      r = sh("pdftotext -f " + n + " -l " + n + " " + file + " -");
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_GE(share_found(kPageWords[page - 1], r.out), 0.97)
          << file << " page " << page << ": " << r.out;
    }
  }
  // A manifest's document is the document --document makes of the same pages.
  EXPECT_EQ(get("rows/doc.pdf"), get("doc.pdf"));
  // The page image is the one written without --ocr: the same stream, and the same pixels.
  r =
      sh("pdfimages -all plain.pdf a && pdfimages -all one.pdf b && pdfimages -all -f 1 -l 1 "
         "doc.pdf c && ls a-* b-* c-*");
  ASSERT_EQ(r.code, 0) << r.err;
  std::istringstream names(r.out);
  std::vector<std::string> files;
  for (std::string f; names >> f;) files.push_back(f);
  ASSERT_EQ(files.size(), 3u) << r.out;
  EXPECT_FALSE(get(files[0]).empty());
  EXPECT_EQ(get(files[0]), get(files[1]));
  EXPECT_EQ(get(files[0]), get(files[2]));
}

TEST_F(OcrTool, TextOutputHoldsTheWordsOfEachPage) {
  const Result r = sh(std::string("abic decode --to txt") + kSize + "p1.abic one.txt && " +
                      "abic decode --to txt" + kSize + "--document doc.txt p1.abic p2.abic");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_GE(share_found(kPageWords[0], get("one.txt")), 0.97) << get("one.txt");
  const std::string doc = get("doc.txt");
  const size_t feed = doc.find('\f');
  ASSERT_NE(feed, std::string::npos) << doc;
  EXPECT_GE(share_found(kPageWords[0], doc.substr(0, feed)), 0.97) << doc;
  EXPECT_GE(share_found(kPageWords[1], doc.substr(feed + 1)), 0.97) << doc;
  EXPECT_EQ(doc.back(), '\f');
}

TEST_F(OcrTool, PagesInParallelGiveTheSameBytes) {
  const Result r = sh(std::string("abic decode --ocr -j 1") + kSize +
                      "--document one.pdf p1.abic p2.abic && abic decode --ocr -j 2" + kSize +
                      "--document two.pdf p1.abic p2.abic");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(get("one.pdf").empty());
  EXPECT_EQ(get("one.pdf"), get("two.pdf"));
}

TEST_F(OcrTool, Refusals) {
  struct Case {
    const char* args;
    int code;
    const char* says;
  };
  const Case cases[] = {
      // A language without data names its package, and nothing is written.
      {"--ocr --ocr-lang eng+xyz p1.abic out.pdf", 1, "tesseract-ocr-xyz"},
      {"--ocr p1.abic out.tif", 2, "--ocr adds the text to PDF documents"},
      {"--ocr-lang eng p1.abic out.pdf", 2, "--ocr-lang goes with --ocr"},
      {"--ocr --ocr-lang 'e g' p1.abic out.pdf", 2, "--ocr-lang"},
      {"--ocr --output-dir o p1.abic", 2, "give --to pdf"},
      {"--to txt --output-dir o p1.abic", 2, "--to txt goes with a single file or --document"},
      {"--ocr --to pdf --ocr-lang xyz --output-dir o p1.abic", 1, "tesseract-ocr-xyz"},
  };
  for (const Case& c : cases) {
    const Result r = sh(std::string("abic decode") + kSize + c.args);
    EXPECT_EQ(r.code, c.code) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    EXPECT_FALSE(exists("out.pdf") || exists("out.tif") || exists("o")) << c.args;
  }
}

// A build without OCR says so for --ocr and --to txt, as a usage error, before reading anything.
class OcrToolWithout : public abic::test::ToolSandbox {};

TEST_F(OcrToolWithout, SaysTheBuildHasNone) {
  if (ABIC_TEST_HAVE_OCR) GTEST_SKIP() << "this build has OCR";
  for (const char* option : {"--ocr", "--to txt"}) {
    const Result r = sh(std::string("abic decode ") + option + " --width 8 --height 8 in out.pdf");
    EXPECT_EQ(r.code, 2) << option;
    EXPECT_NE(r.err.find("--ocr: "), std::string::npos) << option << ": " << r.err;
    EXPECT_EQ(r.err.find("in:"), std::string::npos) << option << ": " << r.err;
    EXPECT_FALSE(exists("out.pdf"));
  }
}

}  // namespace
