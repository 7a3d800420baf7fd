// Bitmaps, palettes, the raster buffer and the exceptions of the framework stand-in.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <corvane/corvane.h>

namespace {

using namespace Corvane;
using namespace Corvane::Kernel;

TEST(Bitmap, RowPitchIsAlignedToFourBytes) {
  struct Case {
    int32_t width, bits;
    uint32_t pitch;
  };
  // A row takes width * bits rounded up to whole 32-bit units: 33 x 1 needs two units, 8 bytes,
  // and 100 x 4 is 400 bits, 12.5 units, so 13 units or 52 bytes.
  const Case cases[] = {{0, 1, 0}, {1, 1, 4}, {32, 1, 4}, {33, 1, 8},   {100, 1, 16},
                        {1, 4, 4}, {8, 4, 4}, {9, 4, 8},  {100, 4, 52}, {1728, 1, 216}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.bits));
    const BitmapHandle bitmap(c.width, 3, c.bits);
    EXPECT_EQ(bitmap.BytesPerLine, c.pitch);
    // The pixel store covers all three rows, padding included.
    EXPECT_EQ(bitmap.Pixels.size(), 3u * c.pitch);
    EXPECT_EQ(bitmap.nColors, 0u);
  }
}

TEST(Bitmap, RefusesShapesItCannotHold) {
  struct Case {
    int32_t width, height, bits;
    const char* param;
  };
  const Case cases[] = {{8, 8, 8, "bitsPerPixel"},
                        {8, 8, 0, "bitsPerPixel"},
                        {-1, 8, 1, "width"},
                        {8, -1, 4, "height"},
                        {std::numeric_limits<int32_t>::max() / 4, 1, 4, "width"}};
  for (const Case& c : cases) {
    try {
      BitmapHandle bitmap(c.width, c.height, c.bits);
      // Reached only if the constructor accepts the shape, since an exception skips it.
      ADD_FAILURE() << "no exception for " << c.width << " x " << c.height << " x " << c.bits;
    } catch (const ArgumentException& e) {
      EXPECT_EQ(e.ParamName(), c.param);
    }
  }
}

TEST(Bitmap, TopDownRowFollowsTheViewPerspective) {
  BitmapHandle topDown(8, 3, 1, TOP_LEFT);
  BitmapHandle bottomUp(8, 3, 1, BOTTOM_LEFT);
  EXPECT_EQ(topDown.TopDownRow(0), topDown.Row(0));
  // In a bottom-up bitmap the top row of the picture is stored last, so with three rows
  // TopDownRow(y) is Row(2 - y).
  EXPECT_EQ(bottomUp.TopDownRow(0), bottomUp.Row(2));
  EXPECT_EQ(bottomUp.TopDownRow(2), bottomUp.Row(0));
}

TEST(Palette, NewPaletteReplacesEntriesAndCount) {
  BitmapHandle bitmap(8, 1, 1);
  const RgbQuad entries[2] = {RgbQuad(255, 255, 255), RgbQuad(0, 0, 0)};
  ASSERT_EQ(CV_SetBitmapNewPalette(&bitmap, entries, 2), SUCCESS);
  ASSERT_EQ(bitmap.Palette.size(), 2u);
  EXPECT_EQ(bitmap.nColors, 2u);
  EXPECT_EQ(bitmap.Palette[0].rgbRed, 255);
  EXPECT_EQ(bitmap.Palette[1], RgbQuad(0, 0, 0));
  // The three-component constructor takes red, green, blue.
  const RgbQuad q(1, 2, 3);
  // Three different values are needed here, as the black and white entries above would look the
  // same with red and blue swapped.
  EXPECT_EQ(q.rgbRed, 1);
  EXPECT_EQ(q.rgbGreen, 2);
  EXPECT_EQ(q.rgbBlue, 3);

  // More entries than the depth has, none, or no entries at all are refused and change nothing.
  const RgbQuad three[3] = {};
  // One bit per pixel allows two entries, so three are too many.
  EXPECT_EQ(CV_SetBitmapNewPalette(&bitmap, three, 3), ERROR_BITS_PER_PIXEL);
  EXPECT_EQ(CV_SetBitmapNewPalette(&bitmap, three, 0), ERROR_BITS_PER_PIXEL);
  EXPECT_EQ(CV_SetBitmapNewPalette(&bitmap, nullptr, 2), ERROR_BITS_PER_PIXEL);
  EXPECT_EQ(bitmap.nColors, 2u);
  EXPECT_EQ(bitmap.Palette[0].rgbRed, 255);
  // A null bitmap has its own error code, distinct from the one for unusable entries.
  EXPECT_EQ(CV_SetBitmapNewPalette(nullptr, entries, 2), ERROR_INVALID_DISPATCH);
}

TEST(Palette, GrayPaletteIsARampOfNColorsEntries) {
  BitmapHandle grey(4, 1, 4);
  // The count is set before the call because the ramp takes its length from nColors.
  grey.nColors = 16;
  ASSERT_EQ(CV_CreateBitmapGrayPalette(&grey), SUCCESS);
  ASSERT_EQ(grey.Palette.size(), 16u);
  // The step is 255 / 15 = 17, so entry 0 is black and entry 15 reaches 255.
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(grey.Palette[i], RgbQuad(17 * i, 17 * i, 17 * i));

  BitmapHandle unset(4, 1, 4);  // nColors 0: the depth's full count
  ASSERT_EQ(CV_CreateBitmapGrayPalette(&unset), SUCCESS);
  EXPECT_EQ(unset.nColors, 16u);

  BitmapHandle bilevel(4, 1, 1);
  // Sixteen entries would suit four bits per pixel, but this bitmap has one, so the call is
  // refused.
  bilevel.nColors = 16;
  EXPECT_EQ(CV_CreateBitmapGrayPalette(&bilevel), ERROR_BITS_PER_PIXEL);
  EXPECT_EQ(CV_CreateBitmapGrayPalette(nullptr), ERROR_INVALID_DISPATCH);
}

// The CV_ functions must go through the virtual methods, so that a bitmap type with its own
// palette handling sees the calls and its return value reaches the caller unchanged.
TEST(Palette, CallsReachADerivedBitmap) {
  struct Watched : BitmapHandle {
    using BitmapHandle::BitmapHandle;
    std::vector<std::string> calls;
    int32_t SetNewPalette(const RgbQuad*, uint32_t count) override {
      calls.push_back("new " + std::to_string(count));
      // Returns a recognisable code and stores nothing, so any palette found afterwards comes from
      // the grey call.
      return -3;
    }
    int32_t CreateGrayPalette() override {
      calls.push_back("grey");
      return BitmapHandle::CreateGrayPalette();
    }
  };
  Watched bitmap(4, 1, 4);
  const RgbQuad entry;
  EXPECT_EQ(CV_SetBitmapNewPalette(&bitmap, &entry, 1), -3);
  EXPECT_EQ(CV_CreateBitmapGrayPalette(&bitmap), SUCCESS);
  EXPECT_EQ(bitmap.calls, (std::vector<std::string>{"new 1", "grey"}));
  // nColors is still 0 after the first call, hence the full count for four bits.
  EXPECT_EQ(bitmap.Palette.size(), 16u);
}

TEST(Exceptions, CheckErrorCodeReturnsOnlyForSuccess) {
  EXPECT_NO_THROW(RasterException::CheckErrorCode(SUCCESS));
  // Zero and positive codes must throw as well: SUCCESS is not 0 here, so a test for negative
  // values would let failures pass.
  for (const int32_t code : {0, -1, -7, -27, 2}) {
    try {
      RasterException::CheckErrorCode(code);
      ADD_FAILURE() << "no exception for " << code;
    } catch (const RasterException& e) {
      // The exception keeps the number unchanged, and its message contains it in decimal.
      EXPECT_EQ(e.Code(), code);
      EXPECT_NE(std::string(e.what()).find(std::to_string(code)), std::string::npos) << e.what();
    }
  }
}

TEST(Exceptions, ArgumentExceptionIsAnInvalidArgumentWithAParameterName) {
  try {
    // Caught through the standard base class, so callers that know only std::invalid_argument
    // still handle it; the cast then recovers the parameter name.
    throw ArgumentException("bad", "inputData");
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "bad");
    const auto* argument = dynamic_cast<const ArgumentException*>(&e);
    ASSERT_NE(argument, nullptr);
    EXPECT_EQ(argument->ParamName(), "inputData");
  }
}

TEST(RasterBufferType, EmptyHasNothingAndTheFactoriesSetOneForm) {
  EXPECT_EQ(RasterBuffer::Empty.ArrayBuffer, nullptr);
  EXPECT_EQ(RasterBuffer::Empty.PointerBuffer, nullptr);
  EXPECT_EQ(RasterBuffer::Empty.Length, 0);
  EXPECT_TRUE(RasterBuffer::Empty.IsEmpty());

  // Length is kept apart from the array's own size: three bytes with a length of 2 stay three
  // bytes, and none is cut off.
  const RasterBuffer array = RasterBuffer::FromArray({1, 2, 3}, 2);
  ASSERT_NE(array.ArrayBuffer, nullptr);
  EXPECT_EQ(*array.ArrayBuffer, (ByteArray{1, 2, 3}));
  EXPECT_EQ(array.Length, 2);
  EXPECT_EQ(array.PointerBuffer, nullptr);
  const RasterBuffer copy = array;  // copies share the array, as array references do
  EXPECT_EQ(copy.ArrayBuffer.get(), array.ArrayBuffer.get());

  uint8_t byte = 0;
  // The pointer form keeps the caller's address rather than a copy, so the memory has to outlive
  // the buffer's use.
  const RasterBuffer pointer = RasterBuffer::FromPointer(&byte, 1);
  EXPECT_EQ(pointer.PointerBuffer, &byte);
  EXPECT_EQ(pointer.ArrayBuffer, nullptr);
  EXPECT_FALSE(pointer.IsEmpty());
}

// The base codec turns down loading and saving alike, with a returned code rather than an
// exception.
TEST(DefaultCodecBase, HandlesNoFormat) {
  Codecs::Interfaces::DefaultCodec codec;
  Codecs::LOADDISPATCH load;
  Codecs::SAVEDISPATCH save;
  EXPECT_EQ(codec.fltLoad(&load), ERROR_FILE_FORMAT);
  EXPECT_EQ(codec.fltSave(&save), ERROR_FILE_FORMAT);
}

}  // namespace
