// Searchable documents through the built tool: pages of known words rendered by Ghostscript at
// 300 dpi on A4, decoded with --ocr on every road (one file, --document, --output-dir,
// --manifest) and read back with poppler's pdftotext and pdfimages; --to txt on every road; the
// same bytes at any -j; the refusals.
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
  Result r = sh(std::string("abic decode --to txt") + kSize + "p1.abic one.txt && " +
                "abic decode --to txt" + kSize + "--document doc.txt p1.abic p2.abic");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_GE(share_found(kPageWords[0], get("one.txt")), 0.97) << get("one.txt");
  const std::string doc = get("doc.txt");
  const size_t feed = doc.find('\f');
  ASSERT_NE(feed, std::string::npos) << doc;
  EXPECT_GE(share_found(kPageWords[0], doc.substr(0, feed)), 0.97) << doc;
  EXPECT_GE(share_found(kPageWords[1], doc.substr(feed + 1)), 0.97) << doc;
  EXPECT_EQ(doc.back(), '\f');

  // The folder and manifest roads: a text file a file, a row or a document, named as their
  // other outputs are and claimed by the same rules. The document "p1" takes p1.txt before the
  // row of p1.abic, which is refused; the link in the folder is left as it is.
  put("m.csv",
      "file,width,height,kind,document,page\n"
      "p2.abic,2480,3508,bi-level,doc,2\np1.abic,2480,3508,bi-level,doc,1\n"
      "p2.abic,2480,3508,bi-level,p1,\np1.abic,2480,3508,bi-level,,\n"
      "p1.abic,2480,3508,bi-level,link,\n");
  put("victim", "kept");
  r = sh("mkdir rows && ln -s ../victim rows/link.txt && abic decode -q --to txt" +
         std::string(kSize) + "--output-dir folder p1.abic p2.abic && abic decode -q --to txt" +
         kSize +
         "p2.abic two.txt && abic decode -q --to txt -j 3 --manifest m.csv --output-dir rows");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("m.csv:5: p1.abic: its output p1.txt is that of line 4"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("rows/link.txt is a symbolic link"), std::string::npos) << r.err;
  EXPECT_EQ(get("victim"), "kept");
  EXPECT_EQ(get("folder/p1.txt"), get("one.txt"));
  EXPECT_EQ(get("folder/p2.txt"), get("two.txt"));
  EXPECT_EQ(get("rows/doc.txt"), doc);
  EXPECT_EQ(get("rows/p1.txt"), get("two.txt"));
}

TEST_F(OcrTool, ManifestDocumentPagesOverManyWorkersGiveTheBytesOfOne) {
  // Six pages, the two taking turns: with -j 1 one engine reads each page again after the other,
  // so that a page read otherwise for what was read before it would show, as would a document
  // whose bytes depend on how its pages were shared among the workers.
  std::string csv = "file,width,height,kind,document,page\n";
  std::string files;
  for (int page = 1; page <= 6; ++page) {
    const std::string file = page % 2 == 1 ? "p1.abic" : "p2.abic";
    csv += file + ",2480,3508,bi-level,doc," + std::to_string(page) + "\n";
    files += " " + file;
  }
  put("m.csv", csv);
  const std::string manifest = " --ocr --to pdf --manifest m.csv --output-dir ";
  Result r = sh("abic decode -q -j 1" + manifest + "r1 && abic decode -q -j 4" + manifest +
                "r4 && abic decode -q -j 1 --to txt --manifest m.csv --output-dir t1 && " +
                "abic decode --ocr -j 4" + kSize + "--document doc.pdf" + files);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(get("r1/doc.pdf").empty());
  EXPECT_EQ(get("r1/doc.pdf"), get("r4/doc.pdf"));
  EXPECT_EQ(get("r1/doc.pdf"), get("doc.pdf"));
  std::vector<std::string> texts;
  std::istringstream text(get("t1/doc.txt"));
  for (std::string page; std::getline(text, page, '\f');) texts.push_back(page);
  ASSERT_EQ(texts.size(), 6u);
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(texts[i], texts[i % 2]) << "page " << i + 1;
    EXPECT_GE(share_found(kPageWords[i % 2], texts[i]), 0.97) << "page " << i + 1;
  }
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
