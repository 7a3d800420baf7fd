// Small helpers for the coder tests: random rasters, pixel access and a one-call encode.
#ifndef ABIC_TESTS_SUPPORT_RASTER_UTIL_H
#define ABIC_TESTS_SUPPORT_RASTER_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include <abic/coder.h>
#include <abic/common.h>

namespace abic_test {

using Bytes = std::vector<uint8_t>;

inline bool pixel(const Bytes& raster, int32_t pitch, int32_t x, int32_t y) {
  return (raster[static_cast<size_t>(y * pitch + x / 8)] & (0x80 >> (x % 8))) != 0;
}

inline void set_pixel(Bytes& raster, int32_t pitch, int32_t x, int32_t y, bool on) {
  uint8_t& byte = raster[static_cast<size_t>(y * pitch + x / 8)];
  const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
  byte = on ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
}

// A raster whose every byte, pad bits and bytes past the row's byte count included, is random.
inline Bytes random_raster(std::mt19937& rng, int32_t width, int32_t height, int32_t align) {
  Bytes raster(static_cast<size_t>(byte_pitch(width, align)) * static_cast<size_t>(height));
  for (uint8_t& b : raster) b = static_cast<uint8_t>(rng());
  return raster;
}

// The same pixels laid out at another alignment, with `fill` everywhere outside the pixels.
inline Bytes relayout(const Bytes& raster, int32_t width, int32_t height, int32_t align,
                      int32_t new_align, uint8_t fill) {
  const int32_t pitch = byte_pitch(width, align);
  const int32_t new_pitch = byte_pitch(width, new_align);
  Bytes out(static_cast<size_t>(new_pitch) * static_cast<size_t>(height), fill);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) set_pixel(out, new_pitch, x, y, pixel(raster, pitch, x, y));
  }
  return out;
}

// The whole code string of a raster, with room to spare.
inline Bytes encode(const Bytes& raster, int32_t align, int32_t width, int32_t height) {
  Bytes out(raster.size() * 2 + 64);
  int32_t len = static_cast<int32_t>(out.size());
  EXPECT_EQ(abic_encode(raster.data(), align, width, height, out.data(), &len), 0);
  out.resize(static_cast<size_t>(len));
  return out;
}

}  // namespace abic_test

#endif
