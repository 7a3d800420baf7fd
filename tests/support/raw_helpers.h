// Rasters, pixel comparison and block handling shared by the raw entry point tests.
#ifndef ABIC_TESTS_SUPPORT_RAW_HELPERS_H
#define ABIC_TESTS_SUPPORT_RAW_HELPERS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include <abic/common.h>
#include <abic/global_memory.h>
#include <abic/global_memory_testing.h>

namespace rawtest {

using Bytes = std::vector<uint8_t>;

inline int32_t pitch_of(int32_t width, int32_t align, bool bilevel) {
  return byte_pitch(bilevel ? width : 4 * width, align);
}

// A raster of the given kind whose bytes, pad bits included, are random. density 0 leaves about
// one pixel in 16 set (it compresses), 1 leaves every bit random (noise).
inline Bytes random_raster(std::mt19937& rng, int32_t width, int32_t height, int32_t align,
                           bool bilevel, int density) {
  Bytes raster(static_cast<size_t>(pitch_of(width, align, bilevel)) * static_cast<size_t>(height));
  for (uint8_t& byte : raster) {
    uint8_t v = static_cast<uint8_t>(rng());
    if (density == 0) v &= static_cast<uint8_t>(rng() & rng() & rng());
    byte = v;
  }
  return raster;
}

// Pixel x of row y: a bit of a bi-level raster or a nibble of a grey one.
inline uint32_t pixel_at(const uint8_t* raster, int32_t pitch, bool bilevel, int32_t x, int32_t y) {
  const uint8_t* row = raster + static_cast<ptrdiff_t>(y) * pitch;
  if (bilevel) return (row[x / 8] >> (7 - x % 8)) & 1u;
  return (x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 0x0Fu;
}

// Every pixel of `got` (at got_align) equals that of `want` (at want_align), and every bit of
// `got` after the last pixel of its row is 0.
inline void expect_same_image(const uint8_t* want, int32_t want_align, const uint8_t* got,
                              int32_t got_align, int32_t width, int32_t height, bool bilevel) {
  const int32_t want_pitch = pitch_of(width, want_align, bilevel);
  const int32_t got_pitch = pitch_of(width, got_align, bilevel);
  const int32_t bits = bilevel ? width : 4 * width;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      ASSERT_EQ(pixel_at(want, want_pitch, bilevel, x, y), pixel_at(got, got_pitch, bilevel, x, y))
          << "pixel " << x << "," << y;
    }
    const uint8_t* row = got + static_cast<ptrdiff_t>(y) * got_pitch;
    for (int32_t bit = bits; bit < 8 * got_pitch; ++bit) {
      ASSERT_EQ((row[bit / 8] >> (7 - bit % 8)) & 1, 0) << "pad bit " << bit << " of row " << y;
    }
  }
}

inline size_t block_size(const uint8_t* address) {
  return GlobalSize(GlobalHandle(address));
}

// Releases a result block the way its owner does.
inline void release(uint8_t* address) {
  const HGLOBAL handle = GlobalHandle(address);
  ASSERT_NE(handle, nullptr);
  GlobalUnlock(handle);
  EXPECT_EQ(GlobalFree(handle), nullptr);
}

// Every test ends with no more blocks or scratch buffers alive than it started with and the
// failure hook disarmed; new memory is poisoned, so that nothing can rely on memory that nobody
// cleared.
class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    abic_poison_new_memory(1);
    blocks_at_start_ = abic_live_global_blocks();
    scratch_at_start_ = abic_live_scratch_buffers();
  }
  void TearDown() override {
    abic_fail_allocation(0);
    abic_poison_new_memory(0);
    EXPECT_EQ(live_blocks(), 0);
    EXPECT_EQ(live_scratch(), 0);
  }
  // Blocks and scratch buffers this test has allocated and not released.
  int64_t live_blocks() const { return abic_live_global_blocks() - blocks_at_start_; }
  int64_t live_scratch() const { return abic_live_scratch_buffers() - scratch_at_start_; }

 private:
  int64_t blocks_at_start_ = 0;
  int64_t scratch_at_start_ = 0;
};

}  // namespace rawtest

#endif
