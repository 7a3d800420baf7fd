// The G4 writers' bytes against libtiff's own G4 encoder: a single-page TIFF is the file libtiff
// writes from the same rows a scanline at a time, and a coded page's data is libtiff's strip,
// with zero-is-black rows and garbage in the pad bits.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../support/libtiff_g4.h"
#include "imageio/byte_io.h"
#include "imageio/coded_page.h"
#include "imageio/image.h"
#include "imageio/tiff.h"
#include "imageio/tiff_memory.h"

namespace {

using abic::imageio::Image;
using abic::imageio::PixelKind;

// Compares the TIFF writer and code_page byte for byte with libtiff's encoder. noisy_page makes a
// random image with about one bit in eight set, and fills the pad bits past the width too;
// libtiff_file and libtiff_g4_encode give the expected bytes from it. The coders under test get
// the rows as they are, with the polarity flag, while the expected side gets them turned so that 1
// is black.
Image noisy_page(int32_t w, int32_t h, uint32_t seed, bool zero_is_black) {
  std::mt19937 rng(seed);
  Image image;
  image.header = {w, h, PixelKind::bilevel};
  image.pitch = abic::imageio::row_pitch(image.header);
  image.zero_is_black = zero_is_black;
  image.pixels.resize(static_cast<size_t>(image.pitch) * static_cast<size_t>(h));
  for (uint8_t& b : image.pixels) b = static_cast<uint8_t>(rng() & rng() & rng());
  return image;
}

// libtiff's single-page file of the image, written as the TIFF writer once wrote it: the same
// fields, the rows a scanline at a time through libtiff's G4 encoder.
std::vector<uint8_t> libtiff_file(const Image& image) {
  abic::imageio::TiffInMemory file;
  EXPECT_TRUE(file.open("w"));
  TIFF* tif = file.tif();
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.header.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.header.height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(image.header.height));
  // Without a known resolution the three tags are left out, not written as 0.
  if (image.resolution.known()) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(image.resolution.x));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(image.resolution.y));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  const size_t n = (static_cast<size_t>(image.header.width) + 7) / 8;
  std::vector<uint8_t> row(n);
  for (int32_t y = 0; y < image.header.height; ++y) {
    for (size_t i = 0; i < n; ++i) {
      // The file is declared min-is-white, so rows in which 0 is black are inverted first.
      row[i] = image.zero_is_black ? static_cast<uint8_t>(~image.row(y)[i]) : image.row(y)[i];
    }
    if (image.header.width % 8 != 0) {
      // Clears the pad bits: at width 37, 37 % 8 = 5 and 0xFF << 3 leaves 0xF8, the five pixels.
      // This must follow the inversion, which would turn cleared bits back into ones.
      row[n - 1] &= static_cast<uint8_t>(0xFF << (8 - image.header.width % 8));
    }
    // Rows must go in from the top, since Group 4 codes each one against the row above; a failure
    // returns -1.
    EXPECT_GE(TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0), 0);
  }
  // libtiff writes the directory when the file is closed, so the bytes are complete only after
  // that.
  EXPECT_TRUE(file.close());
  return file.bytes();
}

TEST(TiffGroupFourWriters, FilesAndPagesAreLibtiffsBytes) {
  struct Case {
    int32_t width, height;
    bool zero_is_black, resolution;
  };
  // 1728 fills its last byte exactly; 1, 37 and 3001 leave 7, 3 and 7 pad bits.
  for (const Case& c : {Case{1, 1, false, false}, Case{37, 23, true, true},
                        Case{1728, 200, false, true}, Case{3001, 40, true, false}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    Image image = noisy_page(c.width, c.height, static_cast<uint32_t>(c.width), c.zero_is_black);
    if (c.resolution) {
      image.resolution.unit = abic::imageio::Resolution::Unit::inch;
      image.resolution.x = 300;
      image.resolution.y = 300;
    }
    abic::imageio::ByteSink sink;
    ASSERT_EQ(abic::imageio::write_tiff(sink, abic::imageio::view_of(image)), "");
    ASSERT_TRUE(sink.flush());
    EXPECT_EQ(sink.bytes(), libtiff_file(image));

    abic::imageio::PageShape shape;
    shape.width = c.width;
    shape.height = c.height;
    shape.zero_is_black = c.zero_is_black;
    shape.dpi = {300, 300};
    abic::imageio::CodedPage page;
    ASSERT_EQ(abic::imageio::code_page(shape, image.pixels.data(), static_cast<size_t>(image.pitch),
                                       page),
              "");
    // libtiff's encoder gets 1 as black, so zero-is-black rows are inverted, pad bits and all.
    // These then differ from the pad bits code_page saw, and equal data shows that they have no
    // effect.
    std::vector<uint8_t> black_set = image.pixels;
    if (c.zero_is_black) {
      for (uint8_t& b : black_set) b = static_cast<uint8_t>(~b);
    }
    EXPECT_EQ(page.data, abic::testing::libtiff_g4_encode(c.width, c.height, black_set.data(),
                                                          static_cast<size_t>(image.pitch)));
  }
}

}  // namespace
