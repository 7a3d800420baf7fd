/*
 * Encodes small rasters with abic_encode and compares the complete output with fixed byte strings,
 * so even one changed bit in the code fails.
 */
#include <gtest/gtest.h>

#include <vector>

#include "abic/coder.h"
#include "abic/common.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(const Bytes& raster, int32_t align, int32_t width, int32_t height) {
  // The 64 spare bytes leave room even for an empty raster. len starts as the size of out and is
  // read back as the coded length.
  Bytes out(raster.size() * 2 + 64);
  int32_t len = static_cast<int32_t>(out.size());
  EXPECT_EQ(abic_encode(raster.data(), align, width, height, out.data(), &len), 0);
  out.resize(static_cast<size_t>(len));
  return out;
}

TEST(Encoder, KnownCodeStrings) {
  EXPECT_EQ(encode(Bytes(1, 0), 1, 3, 1), (Bytes{0xEA, 0x16}));
  EXPECT_EQ(encode(Bytes(1, 0), 1, 8, 1), (Bytes{0xFD, 0x58, 0x80}));
  EXPECT_EQ(encode(Bytes(8, 0), 1, 8, 8), (Bytes{0xFF, 0x7F, 0xA6, 0x24}));
  EXPECT_EQ(encode(Bytes(8, 0xFF), 1, 8, 8), (Bytes{0x25, 0x2E, 0x83, 0xC2, 0x62}));
  EXPECT_EQ(encode(Bytes{0x55, 0xAA, 0x55, 0xAA}, 1, 8, 4),
            (Bytes{0xCB, 0x01, 0xD1, 0x88, 0xA8, 0xE0}));
  EXPECT_EQ(encode(Bytes{}, 1, 0, 5), (Bytes{0x00, 0x00}));
  EXPECT_EQ(encode(Bytes(4, 0), 1, 8, 0), (Bytes{0x00, 0x00}));
}

}  // namespace
