// The framework's kernel: result codes, palette entries, in-memory bitmaps and their palettes.
#ifndef CORVANE_KERNEL_H
#define CORVANE_KERNEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <corvane/exceptions.h>
#include <corvane/pixel_store.h>

namespace Corvane::Kernel {

// Result codes, signed 32-bit. Codes that callbacks, delegates and palette calls give pass through
// the filters unchanged.
inline constexpr int32_t SUCCESS = 1;
inline constexpr int32_t FAILURE = 0;                   // the coder failed
inline constexpr int32_t ERROR_NO_MEMORY = -1;          // memory cannot be obtained
inline constexpr int32_t ERROR_FILE_SEEK = -4;          // a seek failed
inline constexpr int32_t ERROR_FILE_WRITE = -5;         // a write moved fewer bytes than asked
inline constexpr int32_t ERROR_FILE_READ = -7;          // a read moved another count than asked
inline constexpr int32_t ERROR_NO_FILE_NAME = -8;       // the record names no file
inline constexpr int32_t ERROR_FILE_FORMAT = -9;        // the file format code is not handled
inline constexpr int32_t ERROR_FILE_OPEN = -10;         // the file cannot be opened for reading
inline constexpr int32_t ERROR_FILE_CREATE = -14;       // the file cannot be created
inline constexpr int32_t ERROR_BITS_PER_PIXEL = -27;    // the bits per pixel are not handled
inline constexpr int32_t ERROR_INVALID_DISPATCH = -40;  // not a (usable) dispatch record of the
                                                        // kind the operation takes

// A short English description of a result code ("success", "no memory", ...).
const char* ErrorText(int32_t code) noexcept;

// One palette entry. Built from red, green, blue; stored in the blue, green, red, reserved order.
struct RgbQuad {
  uint8_t rgbBlue = 0;
  uint8_t rgbGreen = 0;
  uint8_t rgbRed = 0;
  uint8_t rgbReserved = 0;

  constexpr RgbQuad() = default;
  constexpr RgbQuad(uint8_t red, uint8_t green, uint8_t blue)
      : rgbBlue(blue), rgbGreen(green), rgbRed(red) {}
  friend constexpr bool operator==(const RgbQuad&, const RgbQuad&) = default;
};

// Values of BitmapHandle::ViewPerspective: where the bitmap's stored row 0 lies in the picture.
inline constexpr int32_t TOP_LEFT = 1;     // stored row 0 is the top row
inline constexpr int32_t BOTTOM_LEFT = 4;  // stored row 0 is the bottom row

// Row pitch in bytes of a bitmap row: byte_pitch(width * bits, 4), the row of width * bits bits
// rounded up to a multiple of 4 bytes.
uint32_t BitmapBytesPerLine(int32_t width, int32_t bitsPerPixel) noexcept;

// An in-memory bitmap of 1 or 4 bits per pixel. Pixels holds Height stored rows of BytesPerLine
// bytes, stored row 0 first; within a row the leftmost pixel sits in the most significant bits.
// The palette calls go through the two virtual operations, so a host that wants to watch or refuse
// palette changes derives from this class.
class BitmapHandle {
 public:
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitsPerPixel = 0;
  int32_t ViewPerspective = TOP_LEFT;
  uint32_t BytesPerLine = 0;
  uint32_t nColors = 0;
  std::vector<RgbQuad> Palette;
  PixelStore Pixels;

  // An empty bitmap: no pixels, no palette.
  BitmapHandle() = default;
  // A bitmap of width x height pixels, all bytes 0, no palette. Throws Corvane::ArgumentException
  // for a depth other than 1 or 4, negative sizes, or sizes whose pixel store does not fit memory,
  // and std::bad_alloc when the memory for it cannot be had.
  BitmapHandle(int32_t width, int32_t height, int32_t bitsPerPixel,
               int32_t viewPerspective = TOP_LEFT);
  BitmapHandle(const BitmapHandle&) = default;
  BitmapHandle& operator=(const BitmapHandle&) = default;
  BitmapHandle(BitmapHandle&&) = default;
  BitmapHandle& operator=(BitmapHandle&&) = default;
  virtual ~BitmapHandle();

  // Stored row y (0 <= y < Height).
  uint8_t* Row(int32_t y) noexcept { return Pixels.data() + static_cast<size_t>(y) * BytesPerLine; }
  const uint8_t* Row(int32_t y) const noexcept {
    return Pixels.data() + static_cast<size_t>(y) * BytesPerLine;
  }
  // Picture row y counted from the top, whatever the ViewPerspective.
  uint8_t* TopDownRow(int32_t y) noexcept;
  const uint8_t* TopDownRow(int32_t y) const noexcept;

  // Replaces the palette by count entries and sets nColors to count. 1 on success; -27 when count
  // is 0, more than 256 or more than 2^BitsPerPixel, or palette is null.
  virtual int32_t SetNewPalette(const RgbQuad* palette, uint32_t count);
  // Replaces the palette by a grey ramp of nColors entries from black to white (entry i of n is
  // i * 255 / (n - 1)); nColors 0 means 2^BitsPerPixel. 1 on success; -27 when that count is more
  // than 256 or more than 2^BitsPerPixel.
  virtual int32_t CreateGrayPalette();
};

// The framework's palette calls: they forward to the bitmap's operations above. -40 for a null
// bitmap.
int32_t CV_SetBitmapNewPalette(BitmapHandle* bitmap, const RgbQuad* palette, uint32_t count);
int32_t CV_CreateBitmapGrayPalette(BitmapHandle* bitmap);

}  // namespace Corvane::Kernel

#endif
