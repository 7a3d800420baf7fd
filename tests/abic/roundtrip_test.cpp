/*
 * Encodes small random bi-level rasters and checks that both decoders give back every pixel. One
 * code string per size feeds the two decoders: `len` goes into abic_encode as the buffer's
 * capacity and comes out as the length they read.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <abic/coder.h>
#include <abic/common.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Every width 1..70, heights 1..9, every align 1..8 with random pad bits, decoded by both image
// decoders at another align than the encode used.
TEST(RoundTrip, EveryWidthHeightAndAlign) {
  // The fixed seed gives the same rasters on every run, so a failing width and height can be
  // repeated.
  std::mt19937 rng(12345);
  for (int32_t width = 1; width <= 70; ++width) {
    for (int32_t height = 1; height <= 9; ++height) {
      // Nine heights in a row take this sum through all eight remainders, so each width meets
      // every align.
      const int32_t align = 1 + (width + height) % 8;
      const int32_t out_align = 1 + (width * 3 + height) % 8;
      const int32_t pitch = byte_pitch(width, align);
      Bytes raster(static_cast<size_t>(pitch * height));
      const int density = static_cast<int>(rng() % 4);
      for (uint8_t& byte : raster) {
        uint8_t v = static_cast<uint8_t>(rng());
        // ANDing two random bytes leaves about a quarter of the bits set, ORing them about three
        // quarters; densities 2 and 3 keep about half.
        if (density == 0) v &= static_cast<uint8_t>(rng());
        if (density == 1) v |= static_cast<uint8_t>(rng());
        byte = v;
      }
      Bytes code(raster.size() * 2 + 16);
      int32_t len = static_cast<int32_t>(code.size());
      ASSERT_EQ(abic_encode(raster.data(), align, width, height, code.data(), &len), 0);

      const int32_t out_pitch = byte_pitch(width, out_align);
      Bytes image(static_cast<size_t>(out_pitch * height), 0);
      // 0xA5 mixes set and clear bits, so pixels left unwritten can show up whether they should be
      // black or white.
      Bytes old(static_cast<size_t>(out_pitch * height), 0xA5);
      abic_decode(code.data(), len, image.data(), out_align, width, height);
      abic_decode_old(code.data(), len, old.data(), out_align, width, height);
      for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
          // The leftmost pixel is the high bit: x = 10 is mask 0x20 of byte 1. Stopping at `width`
          // keeps the random pad bits out of the comparison.
          const int bit = 0x80 >> (x % 8);
          const bool want = raster[static_cast<size_t>(y * pitch + x / 8)] & bit;
          ASSERT_EQ(want, (image[static_cast<size_t>(y * out_pitch + x / 8)] & bit) != 0)
              << "image decoder, width " << width << " height " << height << " at " << x << ","
              << y;
          ASSERT_EQ(want, (old[static_cast<size_t>(y * out_pitch + x / 8)] & bit) != 0)
              << "line decoder, width " << width << " height " << height << " at " << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
