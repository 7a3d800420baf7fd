// The tool's TIFF reader on arbitrary files that start like a TIFF: every page is read, as the
// tool reads a multi-page file.
//
// Checked for every page read: its rows are asked for only within the pixel limit the input's
// last byte sets, its rows have the codec's layout with every pad bit 0, and the
// pixels survive being written by the tool's TIFF writer (Group 4 or Deflate) and read again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "imageio/byte_io.h"
#include "imageio/image.h"
#include "imageio/tiff.h"

namespace {

using abic::imageio::Image;
using abic::imageio::ImageHeader;
using abic::imageio::PixelKind;

// Rasters beyond this are refused by the reader before allocation, which keeps one run small.
constexpr uint64_t kMaxRasterBytes = uint64_t{1} << 20;
// Pages read from one input; a long directory chain costs little more than this many.
constexpr int kMaxPages = 8;

// How dark pixel x of row y is: 0 or 1 for a bi-level image (1 black), 0 (black) to 15 for grey.
uint32_t darkness(const Image& image, int32_t x, int32_t y) {
  const uint8_t* row = image.row(y);
  if (image.header.kind == PixelKind::bilevel) {
    const uint32_t bit = (row[x / 8] >> (7 - x % 8)) & 1u;
    return image.zero_is_black ? bit ^ 1u : bit;
  }
  return 15u - ((x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 0x0Fu);
}

void check_page(const Image& image) {
  const int32_t w = image.header.width;
  const int32_t h = image.header.height;
  FUZZ_CHECK(w >= 1 && h >= 1, "a page of %d x %d", static_cast<int>(w), static_cast<int>(h));
  FUZZ_CHECK(image.pitch == abic::imageio::row_pitch(image.header), "pitch %d",
             static_cast<int>(image.pitch));
  const int32_t bits = w * abic::imageio::bits_per_pixel(image.header.kind);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = image.row(y);
    for (int32_t bit = bits; bit < 8 * image.pitch; ++bit) {
      FUZZ_CHECK(((row[bit / 8] >> (7 - bit % 8)) & 1) == 0, "pad bit %d of row %d is set",
                 static_cast<int>(bit), static_cast<int>(y));
    }
  }
  abic::imageio::ByteSink sink;
  const std::string written = abic::imageio::write_image(sink, abic::imageio::view_of(image),
                                                         abic::imageio::OutputFormat::tiff);
  FUZZ_CHECK(written.empty(), "writing the page as TIFF failed: %s", written.c_str());
  // Read back in the kind written: a grey image of black and white only would become bi-level.
  const abic::imageio::KindChoice as_written{image.header.kind == PixelKind::grey4
                                                 ? abic::imageio::KindChoice::Mode::grey
                                                 : abic::imageio::KindChoice::Mode::automatic,
                                             50};
  abic::imageio::ReadLimits back;
  back.kind = &as_written;
  Image again;
  const std::string read =
      abic::imageio::read_image(sink.bytes().data(), sink.bytes().size(), again, back);
  FUZZ_CHECK(read.empty(), "reading the written TIFF failed: %s", read.c_str());
  FUZZ_CHECK(
      again.header.width == w && again.header.height == h && again.header.kind == image.header.kind,
      "the written page has another shape");
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      FUZZ_CHECK(darkness(image, x, y) == darkness(again, x, y),
                 "pixel %d,%d changes when written and read again", static_cast<int>(x),
                 static_cast<int>(y));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!abic::imageio::is_tiff_signature(data, size)) return 0;
  abic::imageio::ReadLimits limits;
  limits.max_raster_bytes = kMaxRasterBytes;
  // The pixel limit, as --max-pixels sets it, from the last byte: none, or 2^0 to 2^22 pixels.
  if (data[size - 1] < 23) limits.max_pixels = uint64_t{1} << data[size - 1];
  abic::imageio::ImageFile pages;
  pages.open(data, size);
  while (pages.more() && pages.count() < kMaxPages) {
    Image image;
    const abic::imageio::RowStorage storage = [&](const ImageHeader& header, size_t bytes) {
      FUZZ_CHECK(static_cast<uint64_t>(header.width) * header.height <= limits.max_pixels,
                 "rows of a %d x %d page asked for past a limit of %llu pixels",
                 static_cast<int>(header.width), static_cast<int>(header.height),
                 static_cast<unsigned long long>(limits.max_pixels));
      image.header = header;
      image.pitch = abic::imageio::row_pitch(header);
      image.pixels.assign(bytes, 0);
      return image.pixels.data();
    };
    abic::imageio::ReadInfo info;
    const std::string error = pages.next(storage, info, limits);
    if (!error.empty()) {
      FUZZ_CHECK(error.find('\n') == std::string::npos, "a reason of more than one line");
      return 0;
    }
    FUZZ_CHECK(info.format == abic::imageio::FileFormat::tiff, "a TIFF read as another format");
    check_page(image);
  }
  return 0;
}
