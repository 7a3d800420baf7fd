// The rule a resumed run uses to leave an existing output as it is: a regular file, not a link,
// whole by its own structure. Everything else is written again.
#include "imageio/whole_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/tool_images.h"
#include "document_pages.h"
#include "imageio/pdf_write.h"
#include "imageio/tiff_document_write.h"

namespace {

namespace fs = std::filesystem;
using abic::imageio::CodedPage;
using abic::imageio::Dpi;
using abic::imageio::output_is_whole;
using abic::imageio::OutputFormat;
using PageKind = abic::imageio::PageKind;

std::string collect(const std::function<std::string(const abic::imageio::DocumentOutput&)>& write) {
  std::string out;
  EXPECT_EQ(write([&](const uint8_t* data, size_t size) {
              out.append(reinterpret_cast<const char*>(data), size);
              return true;
            }),
            "");
  return out;
}

class WholeOutput : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(testing::TempDir()) / "abic_whole_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const std::vector<CodedPage> pages = {
        abic::test::code(abic::test::make_page(200, 150, PageKind::bilevel, Dpi{300, 300}, 1)),
        abic::test::code(abic::test::make_page(64, 80, PageKind::grey4, Dpi{150, 150}, 2))};
    files_ = {
        {"doc.tif",
         collect([&](const auto& out) { return abic::imageio::write_tiff_document(pages, out); })},
        {"doc.pdf",
         collect([&](const auto& out) { return abic::imageio::write_pdf(pages, {}, out); })},
        {"page.pbm", abic::test::encoded(abic::test::stroke_page(61, 40, 3), OutputFormat::pbm)},
        {"page.pgm", abic::test::encoded(abic::test::grey_steps(33, 20), OutputFormat::pgm)},
        {"page.png", abic::test::encoded(abic::test::stroke_page(61, 40, 3), OutputFormat::png)},
        {"page.tif", abic::test::encoded(abic::test::grey_steps(33, 20), OutputFormat::tiff)},
    };
    for (const auto& [name, bytes] : files_) put(name, bytes);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
  std::vector<std::pair<std::string, std::string>> files_;
};

TEST_F(WholeOutput, AWholeFileOfEachFormatIsWhole) {
  for (const auto& [name, bytes] : files_) EXPECT_TRUE(output_is_whole(at(name))) << name;
}

// Cut anywhere, one byte more or one byte changed in a size: each format's own structure says so.
TEST_F(WholeOutput, AFileCutShortOrGrownIsNot) {
  for (const auto& [name, bytes] : files_) {
    SCOPED_TRACE(name);
    ASSERT_GT(bytes.size(), 40u);
    // A PDF may end without the end-of-line after its %%EOF, so it loses its last two bytes.
    const size_t last = bytes.size() - (name.ends_with(".pdf") ? 2 : 1);
    for (const size_t keep : {bytes.size() / 4, bytes.size() / 2, last}) {
      put("cut", bytes.substr(0, keep));
      EXPECT_FALSE(output_is_whole(at("cut"))) << "cut to " << keep;
    }
    if (name.ends_with(".pbm") || name.ends_with(".pgm") || name.ends_with(".png")) {
      put("grown", bytes + "x");
      EXPECT_FALSE(output_is_whole(at("grown")));
    }
  }
  // The case of the report: a multi-page TIFF cut to its first 1,000 bytes.
  const std::string& tif = files_[0].second;
  ASSERT_GT(tif.size(), 1000u);
  put("cut.tif", tif.substr(0, 1000));
  EXPECT_FALSE(output_is_whole(at("cut.tif")));
}

// Not regular files, or not files of an output format: never whole, and nothing blocks.
TEST_F(WholeOutput, LinksFoldersFifosAndOtherFilesAreNot) {
  fs::create_symlink("/etc/passwd", dir_ / "passwd");
  fs::create_symlink(dir_ / "doc.tif", dir_ / "link.tif");  // even to a whole file
  fs::create_symlink(dir_ / "nothing", dir_ / "dangling");
  fs::create_directory(dir_ / "folder.tif");
  ASSERT_EQ(mkfifo(at("fifo.tif").c_str(), 0600), 0);
  put("empty.pbm", "");
  put("text.pbm", "not an image at all\n");
  for (const char* name : {"passwd", "link.tif", "dangling", "folder.tif", "fifo.tif", "absent",
                           "empty.pbm", "text.pbm"}) {
    EXPECT_FALSE(output_is_whole(at(name))) << name;
  }
  EXPECT_FALSE(output_is_whole("/dev/null"));
  EXPECT_FALSE(output_is_whole(""));
}

}  // namespace
