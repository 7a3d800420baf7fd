#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include <abic/coder.h>
#include <abic/common.h>
#include "../support/raster_util.h"

namespace {

using abic_test::Bytes;
using abic_test::encode;
using abic_test::random_raster;
using abic_test::relayout;

struct Known {
  int32_t width;
  int32_t height;
  Bytes raster;  // at align 1
  Bytes code;
};

const Known kKnown[] = {
    {3, 1, {0x00}, {0xEA, 0x16}},
    {8, 1, {0x00}, {0xFD, 0x58, 0x80}},
    {8, 8, Bytes(8, 0x00), {0xFF, 0x7F, 0xA6, 0x24}},
    {8, 8, Bytes(8, 0xFF), {0x25, 0x2E, 0x83, 0xC2, 0x62}},
    {8, 4, {0x55, 0xAA, 0x55, 0xAA}, {0xCB, 0x01, 0xD1, 0x88, 0xA8, 0xE0}},  // (x + y) mod 2
    {0, 5, {}, {0x00, 0x00}},
    {8, 0, {}, {0x00, 0x00}},
};

TEST(Encoder, KnownCodeStringsAtAnyAlign) {
  for (const Known& k : kKnown) {
    for (int32_t align : {1, 4}) {
      const Bytes raster = relayout(k.raster, k.width, k.height, 1, align, 0x00);
      EXPECT_EQ(encode(raster, align, k.width, k.height), k.code)
          << k.width << "x" << k.height << " align " << align;
    }
  }
}

// A full output buffer: the encoder reports it, the count is that of the bytes that fitted, those
// bytes are the start of the whole code string, and nothing is written past the capacity. The
// capacities reach the refusal at the first byte, the second, and in the termination's last byte.
TEST(Encoder, OutputBufferTooSmall) {
  std::mt19937 rng(7);
  const struct {
    int32_t width, height;
    Bytes raster;
  } rasters[] = {{8, 1, Bytes(1, 0x00)}, {64, 16, random_raster(rng, 64, 16, 1)}};
  constexpr uint8_t kCanary = 0x5A;
  constexpr size_t kGuard = 32;
  for (const auto& r : rasters) {
    const Bytes full = encode(r.raster, 1, r.width, r.height);
    const int32_t n = static_cast<int32_t>(full.size());
    ASSERT_GE(n, 3);
    for (int32_t cap : {0, 1, n - 1, n}) {
      Bytes out(static_cast<size_t>(cap) + kGuard, kCanary);
      int32_t len = cap;
      const int32_t rc = abic_encode(r.raster.data(), 1, r.width, r.height, out.data(), &len);
      const int32_t fitted = std::min(cap, n);
      EXPECT_EQ(rc, cap < n ? ABIC_ERR_BUFFER_FULL : 0) << "capacity " << cap;
      EXPECT_EQ(len, fitted) << "capacity " << cap;
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + fitted, full.begin()))
          << "capacity " << cap;
      for (size_t i = static_cast<size_t>(fitted); i < out.size(); ++i) {
        ASSERT_EQ(out[i], kCanary) << "capacity " << cap << " byte " << i;
      }

      // The line coder tells its caller the same after finishing.
      Bytes line_out(static_cast<size_t>(cap) + kGuard, kCanary);
      sABIC_encoder s;
      abic_encode_init(&s, line_out.data(), cap, r.width);
      for (int32_t y = 0; y < r.height; ++y) {
        const uint8_t* row = r.raster.data() + y * byte_pitch(r.width, 1);
        abic_encode_line(&s, row, y >= 1 ? row - byte_pitch(r.width, 1) : nullptr,
                         y >= 2 ? row - 2 * byte_pitch(r.width, 1) : nullptr);
      }
      EXPECT_EQ(abic_encode_finish(&s), static_cast<uint32_t>(fitted));
      EXPECT_EQ(abic_encode_overflowed(&s) != 0, cap < n) << "capacity " << cap;
      EXPECT_EQ(line_out, out);
    }
  }
}

// Coding rows one by one, passing the rows above as the image driver does, gives its bytes.
TEST(Encoder, LineCoderMatchesImageDriver) {
  std::mt19937 rng(99);
  for (int32_t width : {1, 2, 3, 5, 8, 9, 16, 17, 31, 33, 100}) {
    for (int32_t height : {1, 2, 3, 6}) {
      const int32_t align = 1 + width % 4;
      const int32_t pitch = byte_pitch(width, align);
      const Bytes raster = random_raster(rng, width, height, align);
      const Bytes want = encode(raster, align, width, height);

      Bytes out(raster.size() * 2 + 64);
      sABIC_encoder s;
      abic_encode_init(&s, out.data(), static_cast<int32_t>(out.size()), width);
      for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = raster.data() + y * pitch;
        EXPECT_EQ(abic_encode_line(&s, row, y >= 1 ? row - pitch : nullptr,
                                   y >= 2 ? row - 2 * pitch : nullptr),
                  0);
      }
      const uint32_t len = abic_encode_finish(&s);
      EXPECT_EQ(abic_encode_overflowed(&s), 0);
      out.resize(len);
      EXPECT_EQ(out, want) << width << "x" << height;
    }
  }
}

// From width 3 on, pad bits, bytes past a row's byte count and the alignment have no effect: a
// raster full of random bytes codes as its pixels laid out at align 1 with zero padding do.
TEST(Encoder, CodeDependsOnlyOnThePixels) {
  std::mt19937 rng(2024);
  for (int32_t width = 3; width <= 41; ++width) {
    for (int32_t align : {1, 2, 4, 8}) {
      const int32_t height = 1 + static_cast<int32_t>(rng() % 5);
      const Bytes noisy = random_raster(rng, width, height, align);
      const Bytes clean = relayout(noisy, width, height, align, 1, 0x00);
      EXPECT_EQ(encode(noisy, align, width, height), encode(clean, 1, width, height))
          << width << "x" << height << " align " << align;
    }
  }
}

// A line call at width 0 codes nothing and reads no row at all.
TEST(Encoder, WidthZeroLineReadsNothing) {
  Bytes out(8, 0xEE);
  sABIC_encoder s;
  abic_encode_init(&s, out.data(), 8, 0);
  EXPECT_EQ(abic_encode_line(&s, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(abic_encode_finish(&s), 2u);
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(out[1], 0x00);
}

TEST(EncoderDeathTest, RowTwoAboveWithoutRowAboveEndsTheProcess) {
  const Bytes row(2, 0x00);
  Bytes out(16);
  EXPECT_EXIT(
      {
        sABIC_encoder s;
        abic_encode_init(&s, out.data(), 16, 9);
        abic_encode_line(&s, row.data(), nullptr, row.data());
      },
      testing::ExitedWithCode(1), "previous line undefined");
}

}  // namespace
