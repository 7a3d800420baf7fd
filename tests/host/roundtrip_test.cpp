// Real files saved through the save filter and loaded back through the load filter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include <corvane/codecs_abi.h>
#include "../support/fake_host.h"

namespace {

using namespace fake_host;
namespace fs = std::filesystem;

// Gives each test its own file in the temporary directory, named after the process and the test,
// so that tests running side by side do not overwrite each other's file.
class FileRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (fs::temp_directory_path() /
             ("corvane_roundtrip_" + std::to_string(getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".abic"))
                .string();
  }
  // Removing a file that does not exist is no error, so a test that stopped before saving still
  // ends cleanly.
  void TearDown() override { fs::remove(path_); }

  // Saves `source` at its own depth and loads the file into a new bitmap of its size.
  BitmapHandle SaveAndLoad(BitmapHandle& source) {
    // Counted before the save and compared after the load, so a block left by either filter shows
    // up.
    const int64_t blocks = abic_live_global_blocks();
    SAVEDISPATCH save;
    save.nBits = source.BitsPerPixel;
    save.pBitmap = &source;
    save.pszFile = path_.c_str();
    save.pRedirects = &files_;
    EXPECT_EQ(codec_.fltSave(&save), SUCCESS);
    EXPECT_GT(fs::file_size(path_), 0u);

    // Only size and depth are taken over, not the row order of the source. A caller whose source
    // is stored bottom-up must therefore compare rows by their place in the picture.
    BitmapHandle target(source.Width, source.Height, source.BitsPerPixel);
    FILEINFO info;
    info.Format = FILE_ABIC;
    LOADDISPATCH load;
    load.pFileInfo = &info;
    load.pszFile = path_.c_str();
    load.pRedirects = &files_;
    load.pBitmap = &target;
    load.pfnCallback = StoreRowCallback;
    EXPECT_EQ(codec_.fltLoad(&load), SUCCESS);
    EXPECT_EQ(abic_live_global_blocks(), blocks);
    return target;
  }

  std::string path_;
  KernelCodecsRedirects files_;
  Codec codec_;
};

TEST_F(FileRoundTrip, BiLevelKeepsItsColoursThroughTheInversion) {
  std::mt19937 rng(7);
  // Stored bottom-up, with palette black, white: a 0 bit is a black pixel.
  BitmapHandle source(37, 23, 1, BOTTOM_LEFT);
  // Fills the padding too: 37 pixels use 5 bits of their fifth byte. The comparison below stops at
  // Width, so those bits do not count.
  for (uint8_t& byte : source.Pixels) byte = static_cast<uint8_t>(rng());
  const RgbQuad blackWhite[2] = {RgbQuad(0, 0, 0), RgbQuad(255, 255, 255)};
  ASSERT_EQ(CV_SetBitmapNewPalette(&source, blackWhite, 2), SUCCESS);

  const BitmapHandle loaded = SaveAndLoad(source);
  ASSERT_EQ(loaded.Palette.size(), 2u);
  EXPECT_EQ(loaded.Palette[0], RgbQuad(255, 255, 255));
  EXPECT_EQ(loaded.Palette[1], RgbQuad(0, 0, 0));
  int32_t mismatches = 0;
  for (int32_t y = 0; y < source.Height; ++y) {
    for (int32_t x = 0; x < source.Width; ++x) {
      // The same colour, so the opposite index; the picture's rows in the same places.
      const RgbQuad before = source.Palette[Pixel(source.TopDownRow(y), x)];
      // A black pixel has index 0 in the source and must come back as index 1; looked up in its
      // own palette, each gives (0, 0, 0).
      const RgbQuad after = loaded.Palette[Pixel(loaded.TopDownRow(y), x)];
      mismatches += before == after ? 0 : 1;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(FileRoundTrip, GreyKeepsEveryValue) {
  std::mt19937 rng(11);
  BitmapHandle source(41, 17, 4);
  for (uint8_t& byte : source.Pixels) byte = static_cast<uint8_t>(rng());
  // Four bits a pixel need 2^4 = 16 palette entries.
  source.nColors = 16;
  ASSERT_EQ(CV_CreateBitmapGrayPalette(&source), SUCCESS);

  const BitmapHandle loaded = SaveAndLoad(source);
  EXPECT_EQ(loaded.nColors, 16u);
  // With equal palettes, equal pixel values mean equal greys, so the loop can compare the values
  // directly.
  EXPECT_EQ(loaded.Palette, source.Palette);
  int32_t mismatches = 0;
  for (int32_t y = 0; y < source.Height; ++y) {
    for (int32_t x = 0; x < source.Width; ++x) {
      // Both bitmaps were made without naming a row order, so Row(y) is the same picture row in
      // each.
      mismatches += Grey(source.Row(y), x) == Grey(loaded.Row(y), x) ? 0 : 1;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
