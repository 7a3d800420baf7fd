// Result code texts, bitmaps and their palettes.
#include <corvane/kernel.h>

#include <cstdint>
#include <limits>

#include <corvane/exceptions.h>
#include "../common/pitch.h"

namespace Corvane::Kernel {

// Each text is a string literal, so the caller never frees it and no result is null. A code
// without a case of its own gets the default text.
const char* ErrorText(int32_t code) noexcept {
  switch (code) {
    case SUCCESS:
      return "success";
    case FAILURE:
      return "the coder failed";
    case ERROR_NO_MEMORY:
      return "no memory";
    case ERROR_FILE_SEEK:
      return "seek failed";
    case ERROR_FILE_WRITE:
      return "short write";
    case ERROR_FILE_READ:
      return "short read";
    case ERROR_NO_FILE_NAME:
      return "no file name";
    case ERROR_FILE_FORMAT:
      return "file format not handled";
    case ERROR_FILE_OPEN:
      return "file cannot be opened for reading";
    case ERROR_FILE_CREATE:
      return "file cannot be created";
    case ERROR_BITS_PER_PIXEL:
      return "bits per pixel not handled";
    case ERROR_INVALID_DISPATCH:
      return "not a usable dispatch record";
    default:
      return "unknown result code";
  }
}

uint32_t BitmapBytesPerLine(int32_t width, int32_t bitsPerPixel) noexcept {
  // 64-bit, so that no width and depth can wrap; a row too long for 32 bits gives 0.
  const int64_t bits = static_cast<int64_t>(width) * bitsPerPixel;
  const int64_t pitch = abic::row_pitch(bits, 4);
  // A negative pitch also gives 0, so the cast to unsigned cannot turn it into a huge row length.
  if (pitch < 0 || pitch > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<uint32_t>(pitch);
}

BitmapHandle::BitmapHandle(int32_t width, int32_t height, int32_t bitsPerPixel,
                           int32_t viewPerspective)
    : Width(width), Height(height), BitsPerPixel(bitsPerPixel), ViewPerspective(viewPerspective) {
  if (bitsPerPixel != 1 && bitsPerPixel != 4) {
    throw ArgumentException("A bitmap has 1 or 4 bits per pixel", "bitsPerPixel");
  }
  if (width < 0) throw ArgumentException("The width must not be negative", "width");
  if (height < 0) throw ArgumentException("The height must not be negative", "height");
  // The codec sees rows of width * bits bits as signed 32-bit values, pad included.
  if (static_cast<int64_t>(width) * bitsPerPixel > std::numeric_limits<int32_t>::max() - 31) {
    throw ArgumentException("The width is too large for a row", "width");
  }
  BytesPerLine = BitmapBytesPerLine(width, bitsPerPixel);
  // Both factors are below 2^31 and the height is known not to be negative by now, so the 64-bit
  // product cannot wrap. The limit check after it comes before the cast to size_t, which therefore
  // loses nothing.
  const uint64_t bytes = static_cast<uint64_t>(BytesPerLine) * static_cast<uint64_t>(height);
  if (bytes > PixelStore::max_size()) throw ArgumentException("The bitmap is too large", "height");
  Pixels = PixelStore(static_cast<size_t>(bytes));
}

BitmapHandle::~BitmapHandle() = default;

// A bottom-left bitmap keeps its rows in reverse: with Height 10, y 0 asks for Row(9) and y 9 for
// Row(0). No range check is made on y here.
uint8_t* BitmapHandle::TopDownRow(int32_t y) noexcept {
  return Row(ViewPerspective == BOTTOM_LEFT ? Height - 1 - y : y);
}

const uint8_t* BitmapHandle::TopDownRow(int32_t y) const noexcept {
  return Row(ViewPerspective == BOTTOM_LEFT ? Height - 1 - y : y);
}

namespace {

// The most palette entries a bitmap of this depth can use (1 for depths that have no palette).
uint32_t MaxColors(int32_t bitsPerPixel) {
  if (bitsPerPixel <= 0) return 1;
  // Depths of 8 and more stop here, so the shift below only sees 1 to 7: 1 bit gives 2 colours, 4
  // bits give 16.
  if (bitsPerPixel >= 8) return 256;
  return 1u << bitsPerPixel;
}

}  // namespace

int32_t BitmapHandle::SetNewPalette(const RgbQuad* palette, uint32_t count) {
  // All checks come before the first change, so a refused call leaves the current palette and
  // nColors as they were.
  if (palette == nullptr || count == 0 || count > MaxColors(BitsPerPixel)) {
    return ERROR_BITS_PER_PIXEL;
  }
  Palette.assign(palette, palette + count);
  nColors = count;
  return SUCCESS;
}

int32_t BitmapHandle::CreateGrayPalette() {
  // A palette size already set is kept; only a count of 0 is widened to all the colours of the
  // depth.
  const uint32_t count = nColors == 0 ? MaxColors(BitsPerPixel) : nColors;
  if (count > MaxColors(BitsPerPixel)) return ERROR_BITS_PER_PIXEL;
  Palette.assign(count, RgbQuad());
  // Entry 0 keeps its default value. With a count of 1 the loop does not run, which also keeps
  // count - 1 from being a zero divisor.
  for (uint32_t i = 1; i < count; ++i) {
    // Spreads the levels evenly and ends at exactly 255: 16 entries step by 17, so entry 5 is 85,
    // and 2 entries give entry 1 the level 255.
    const auto level = static_cast<uint8_t>(i * 255u / (count - 1));
    Palette[i] = RgbQuad(level, level, level);
  }
  nColors = count;
  return SUCCESS;
}

int32_t CV_SetBitmapNewPalette(BitmapHandle* bitmap, const RgbQuad* palette, uint32_t count) {
  if (bitmap == nullptr) return ERROR_INVALID_DISPATCH;
  return bitmap->SetNewPalette(palette, count);
}

int32_t CV_CreateBitmapGrayPalette(BitmapHandle* bitmap) {
  if (bitmap == nullptr) return ERROR_INVALID_DISPATCH;
  return bitmap->CreateGrayPalette();
}

}  // namespace Corvane::Kernel
