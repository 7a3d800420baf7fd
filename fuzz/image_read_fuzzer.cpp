// The tool's image readers (PBM, PGM, PPM, plain and raw, and PNG) on arbitrary files; the
// format is recognised from the content, as the tool does.
//
// Checked for every image read: it has no more pixels than the limit the input's last byte sets,
// its rows have the codec's layout with every pad bit 0, and the pixels survive being written by
// the tool's writers (PBM or PGM, and PNG) and read again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "imageio/byte_io.h"
#include "imageio/image.h"

namespace {

using abic::imageio::Image;
using abic::imageio::OutputFormat;
using abic::imageio::PixelKind;

// Rasters beyond this are refused by the reader before allocation, which keeps one run small.
constexpr uint64_t kMaxRasterBytes = uint64_t{1} << 20;

// How dark pixel x of row y is: 0 or 1 for a bi-level image (1 black), 0 (black) to 15 for grey.
uint32_t darkness(const Image& image, int32_t x, int32_t y) {
  const uint8_t* row = image.row(y);
  if (image.header.kind == PixelKind::bilevel) {
    const uint32_t bit = (row[x / 8] >> (7 - x % 8)) & 1u;
    return image.zero_is_black ? bit ^ 1u : bit;
  }
  return 15u - ((x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 0x0Fu);
}

void check_layout(const Image& image) {
  const int32_t w = image.header.width;
  const int32_t h = image.header.height;
  FUZZ_CHECK(w >= 1 && h >= 1, "an image of %d x %d", static_cast<int>(w), static_cast<int>(h));
  FUZZ_CHECK(image.pitch == abic::imageio::row_pitch(image.header), "pitch %d",
             static_cast<int>(image.pitch));
  FUZZ_CHECK(image.pixels.size() == static_cast<size_t>(image.pitch) * static_cast<size_t>(h),
             "%zu bytes of rows", image.pixels.size());
  const int32_t bits = w * abic::imageio::bits_per_pixel(image.header.kind);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = image.row(y);
    for (int32_t bit = bits; bit < 8 * image.pitch; ++bit) {
      FUZZ_CHECK(((row[bit / 8] >> (7 - bit % 8)) & 1) == 0, "pad bit %d of row %d is set",
                 static_cast<int>(bit), static_cast<int>(y));
    }
  }
}

void check_rewrite(const Image& image, OutputFormat format) {
  abic::imageio::ByteSink sink;
  const std::string written =
      abic::imageio::write_image(sink, abic::imageio::view_of(image), format);
  FUZZ_CHECK(written.empty(), "writing the image failed: %s", written.c_str());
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
  FUZZ_CHECK(read.empty(), "reading the written image failed: %s", read.c_str());
  FUZZ_CHECK(again.header.width == image.header.width &&
                 again.header.height == image.header.height &&
                 again.header.kind == image.header.kind,
             "the written image has another shape");
  for (int32_t y = 0; y < image.header.height; ++y) {
    for (int32_t x = 0; x < image.header.width; ++x) {
      FUZZ_CHECK(darkness(image, x, y) == darkness(again, x, y),
                 "pixel %d,%d changes when written and read again", static_cast<int>(x),
                 static_cast<int>(y));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Image image;
  abic::imageio::ReadLimits limits;
  limits.max_raster_bytes = kMaxRasterBytes;
  // The pixel limit, as --max-pixels sets it, from the last byte: none, or 2^0 to 2^22 pixels.
  const uint32_t last = size > 0 ? data[size - 1] : 0;
  if (last < 23) limits.max_pixels = uint64_t{1} << last;
  const std::string error = abic::imageio::read_image(data, size, image, limits);
  if (!error.empty()) {
    FUZZ_CHECK(error.find('\n') == std::string::npos, "a reason of more than one line");
    return 0;
  }
  FUZZ_CHECK(static_cast<uint64_t>(image.header.width) * image.header.height <= limits.max_pixels,
             "an image of %d x %d read past a limit of %llu pixels",
             static_cast<int>(image.header.width), static_cast<int>(image.header.height),
             static_cast<unsigned long long>(limits.max_pixels));
  check_layout(image);
  check_rewrite(image,
                image.header.kind == PixelKind::bilevel ? OutputFormat::pbm : OutputFormat::pgm);
  check_rewrite(image, OutputFormat::png);
  return 0;
}
