// The framework's ready-made save delegates and load callback.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <corvane/codecs.h>

namespace {

using namespace Corvane::Kernel;
using namespace Corvane::Kernel::Codecs;

// A 12 x 3 bi-level bitmap whose stored row y is filled with the byte 0x10 * (y + 1), with the
// palette black, white.
BitmapHandle Source() {
  BitmapHandle bitmap(12, 3, 1);
  // Each row has its own value, 0x10, 0x20 and 0x30, so a row delivered from the wrong index
  // shows. The padding bytes are filled too.
  for (int32_t y = 0; y < 3; ++y) {
    for (uint32_t i = 0; i < bitmap.BytesPerLine; ++i) {
      bitmap.Row(y)[i] = static_cast<uint8_t>(0x10 * (y + 1));
    }
  }
  const RgbQuad palette[2] = {RgbQuad(0, 0, 0), RgbQuad(255, 255, 255)};
  EXPECT_EQ(bitmap.SetNewPalette(palette, 2), SUCCESS);
  return bitmap;
}

TEST(SaveDelegates, DeliverTheSourceRowsAtItsOwnDepth) {
  BitmapHandle source = Source();
  // If the delegate followed the perspective, index 0 would deliver 0x30 instead of 0x10.
  source.ViewPerspective = BOTTOM_LEFT;
  BitmapHandle* out = nullptr;
  uint8_t* row = nullptr;
  uint32_t flags = 0x1234;
  SAVEFILESTRUCT saveFile;
  ASSERT_GE(SaveFileInit(&source, &out, 1, &flags, &row, 1, {}, nullptr, &saveFile), 1);
  ASSERT_NE(out, nullptr);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(out->Width, 12);
  EXPECT_EQ(out->Height, 3);
  EXPECT_EQ(out->BitsPerPixel, 1);
  // 12 pixels of 1 bit need 2 bytes, and the row is padded to 4.
  EXPECT_EQ(out->BytesPerLine, 4u);
  EXPECT_EQ(saveFile.nOutColors, 2u);
  EXPECT_EQ(saveFile.aOutPalette[0], RgbQuad(0, 0, 0));
  EXPECT_EQ(saveFile.aOutPalette[1], RgbQuad(255, 255, 255));
  // The value passed in must come back unchanged.
  EXPECT_EQ(flags, 0x1234u);

  // Row indices are stored rows, whatever the view perspective.
  for (uint32_t y = 0; y < 3; ++y) {
    // The one row buffer is filled anew by each call, so it is compared before the next.
    ASSERT_EQ(SaveFileGetRows(&source, out, row, y, 1, flags, {}, nullptr, &saveFile), SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 4), std::vector<uint8_t>(4, 0x10 * (y + 1)));
  }
  EXPECT_EQ(SaveFileGetRows(&source, out, row, 3, 1, flags, {}, nullptr, &saveFile),
            ERROR_INVALID_DISPATCH);
  // Start and count are checked together: row 2 exists, but two rows from there would end at 4,
  // past the height of 3.
  EXPECT_EQ(SaveFileGetRows(&source, out, row, 2, 2, flags, {}, nullptr, &saveFile),
            ERROR_INVALID_DISPATCH);

  SaveFileClean(&source, &out, &flags, &row, &saveFile);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(row, nullptr);
  SaveFileClean(&source, &out, &flags, &row, &saveFile);  // nothing left to release: harmless
}

TEST(SaveDelegates, InitRefusesAnotherDepthAndMalformedSources) {
  BitmapHandle source = Source();
  BitmapHandle* out = reinterpret_cast<BitmapHandle*>(&source);  // must be overwritten
  uint8_t* row = nullptr;
  uint32_t flags = 0;
  SAVEFILESTRUCT saveFile;
  // The source has 1 bit per pixel. These delegates convert nothing, so asking for 4 or 8 is an
  // error.
  EXPECT_EQ(SaveFileInit(&source, &out, 4, &flags, &row, 1, {}, nullptr, &saveFile),
            ERROR_BITS_PER_PIXEL);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(row, nullptr);
  EXPECT_EQ(SaveFileInit(&source, &out, 8, &flags, &row, 1, {}, nullptr, &saveFile),
            ERROR_BITS_PER_PIXEL);

  BitmapHandle wrongPitch = Source();
  // Two bytes would hold 12 pixels, but the pitch must be the padded 4.
  wrongPitch.BytesPerLine = 2;
  EXPECT_EQ(SaveFileInit(&wrongPitch, &out, 1, &flags, &row, 1, {}, nullptr, &saveFile),
            ERROR_INVALID_DISPATCH);
  BitmapHandle tooFewPixels = Source();
  // Three rows of 4 bytes need 12, so the last row would lie outside these 8.
  tooFewPixels.Pixels.resize(8);
  EXPECT_EQ(SaveFileInit(&tooFewPixels, &out, 1, &flags, &row, 1, {}, nullptr, &saveFile),
            ERROR_INVALID_DISPATCH);
  EXPECT_EQ(SaveFileInit(nullptr, &out, 1, &flags, &row, 1, {}, nullptr, &saveFile),
            ERROR_INVALID_DISPATCH);
  // A failed init leaves both outputs null, so the caller has nothing to release.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(row, nullptr);
}

TEST(LoadCallback, StoresRowsTopDownIntoTheBitmap) {
  BitmapHandle bottomUp(8, 3, 4, BOTTOM_LEFT);
  std::vector<uint8_t> row(bottomUp.BytesPerLine, 0xAB);
  // Picture row y goes to stored row 2 - y in this bottom-up bitmap of height 3.
  ASSERT_EQ(StoreRowCallback(nullptr, &bottomUp, row.data(), 0, 0, 1, nullptr), SUCCESS);
  EXPECT_EQ(bottomUp.Row(2)[0], 0xAB);  // picture row 0 is stored last
  EXPECT_EQ(bottomUp.Row(0)[0], 0x00);
  // Unchecked, picture row 3 would map to stored row -1, and -1 to stored row 3, both outside the
  // pixels.
  EXPECT_EQ(StoreRowCallback(nullptr, &bottomUp, row.data(), 0, 3, 1, nullptr),
            ERROR_INVALID_DISPATCH);
  EXPECT_EQ(StoreRowCallback(nullptr, &bottomUp, row.data(), 0, -1, 1, nullptr),
            ERROR_INVALID_DISPATCH);
}

}  // namespace
