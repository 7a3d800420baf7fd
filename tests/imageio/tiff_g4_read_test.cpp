// The TIFF reader's Group 4 strips: pages of any strip layout and either photometric read as the
// same pixels stored uncompressed read through libtiff, and damaged strips, which the Group 4
// decoder leaves to libtiff, read as libtiff alone reads them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../support/libtiff_g4.h"
#include "../support/tiff_maker.h"
#include "g4/decoder.h"
#include "g4/encoder.h"
#include "imageio/image.h"

namespace {

using abic::imageio::Image;
using abic::test::make_tiff;
using abic::test::TiffPage;

// Checks the reader on Group 4 TIFFs against two references: the same pixels stored uncompressed,
// and libtiff's own decoding of damaged strips. The pixels helper unpacks each row from its high
// bit down (pixel 10 is bit 5 of byte 1) and turns zero-is-black images over, so that 1 means
// black and images of either polarity compare equal. The damage test codes random rows, spoils the
// strip, and lets libtiff's verdict decide what the reader must return.
std::vector<int> pixels(const Image& image) {
  std::vector<int> v;
  for (int32_t y = 0; y < image.header.height; ++y) {
    for (int32_t x = 0; x < image.header.width; ++x) {
      const int bit = (image.row(y)[x >> 3] >> (7 - (x & 7))) & 1;
      v.push_back(image.zero_is_black ? 1 - bit : bit);
    }
  }
  return v;
}

TEST(TiffGroupFour, StripsReadAsTheSamePixelsUncompressed) {
  struct Case {
    uint32_t width, height, rows_per_strip;
    uint16_t photometric;
  };
  const Case cases[] = {
      {1, 1, 1, PHOTOMETRIC_MINISWHITE},     {37, 23, 0, PHOTOMETRIC_MINISWHITE},
      {37, 23, 7, PHOTOMETRIC_MINISBLACK},   {64, 30, 1, PHOTOMETRIC_MINISWHITE},
      {1728, 90, 0, PHOTOMETRIC_MINISBLACK}, {3000, 40, 13, PHOTOMETRIC_MINISWHITE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " strips of " +
                 std::to_string(c.rows_per_strip) + " photometric " +
                 std::to_string(c.photometric));
    TiffPage p;
    p.width = c.width;
    p.height = c.height;
    p.photometric = c.photometric;
    // 0 stands for one strip of the whole page. Otherwise the last strip may be short: 23 rows in
    // strips of 7 are 7, 7, 7 and 2.
    p.rows_per_strip = c.rows_per_strip == 0 ? c.height : c.rows_per_strip;
    p.sample = [](uint32_t x, uint32_t y, uint32_t) {
      return ((x / 5 + y / 3) % 4 == 0 || (x * 7 + y * 13) % 23 == 0) ? 1u : 0u;
    };
    p.compression = COMPRESSION_CCITTFAX4;
    const std::vector<uint8_t> g4 = make_tiff({p});
    // Only the compression changes between the two files, so a difference in the pixels can come
    // only from how they were coded.
    p.compression = COMPRESSION_NONE;
    const std::vector<uint8_t> plain = make_tiff({p});
    Image a, b;
    ASSERT_EQ(abic::imageio::read_image(g4.data(), g4.size(), a), "");
    ASSERT_EQ(abic::imageio::read_image(plain.data(), plain.size(), b), "");
    EXPECT_EQ(a.header.width, b.header.width);
    EXPECT_EQ(a.header.height, b.header.height);
    EXPECT_EQ(pixels(a), pixels(b));
  }
}

TEST(TiffGroupFour, DamagedStripsReadAsLibtiffReadsThem) {
  // The fixed seed gives the same trials on each run, which the two minimum counts at the end
  // depend on.
  std::mt19937 rng(9);
  int left_to_libtiff = 0, refused = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const int32_t w = 1 + static_cast<int32_t>(rng() % 120);
    const int32_t h = 1 + static_cast<int32_t>(rng() % 10);
    const size_t pitch = (static_cast<size_t>(w) + 7) / 8;
    std::vector<uint8_t> rows(pitch * static_cast<size_t>(h));
    // Two draws combined with AND leave about a quarter of the bits set, and the bits past the
    // width are random too.
    for (uint8_t& v : rows) v = static_cast<uint8_t>(rng() & rng());
    abic::g4::Encoder e;
    e.begin(w);
    for (int32_t y = 0; y < h; ++y) e.put(rows.data() + pitch * static_cast<size_t>(y));
    std::vector<uint8_t> strip = e.finish();
    // A bit flipped, or the strip cut short.
    if (trial % 3 == 0) {
      // Keeps at least one byte: 9 bytes become 5, while a strip of 1 or 2 bytes stays whole.
      strip.resize(strip.size() / 2 + 1);
    } else {
      strip[rng() % strip.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    }
    const std::vector<uint8_t> file = abic::testing::g4_tiff_file(w, h, strip);
    const auto oracle = abic::testing::libtiff_g4_decode(w, h, strip);
    Image image;
    const std::string error = abic::imageio::read_image(file.data(), file.size(), image);
    if (!oracle) {
      EXPECT_NE(error, "") << "trial " << trial;
      ++refused;
      continue;
    }
    ASSERT_EQ(error, "") << "trial " << trial;
    // Whether the reader's own decoder took the strip or left it to libtiff.
    abic::g4::Decoder d;
    // This second decoding serves only the count; it may overwrite rows because the strip is
    // already made from them.
    d.begin(w, strip.data(), strip.size());
    bool whole = true;
    for (int32_t y = 0; y < h && whole; ++y)
      whole = d.row(rows.data() + pitch * static_cast<size_t>(y));
    if (!whole) ++left_to_libtiff;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const int want = ((*oracle)[pitch * static_cast<size_t>(y) + static_cast<size_t>(x >> 3)] >>
                          (7 - (x & 7))) &
                         1;
        const int got = (image.row(y)[x >> 3] >> (7 - (x & 7))) & 1;
        ASSERT_EQ(image.zero_is_black ? 1 - got : got, want) << "trial " << trial;
      }
    }
  }
  // Without these counts the test could pass with no trial ever reaching libtiff's fallback or a
  // refusal.
  EXPECT_GT(left_to_libtiff, 20);
  EXPECT_GT(refused, 5);
}

}  // namespace
