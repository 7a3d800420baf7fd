// The line calls take a missing row above as white in place: they allocate nothing, so a NULL row
// above is the same as a row of zeros, at every width and in every mode of the context.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include <abic/coder.h>
#include <abic/common.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Codes the rows with the line coder, giving NULL or explicit zero rows above the first two.
Bytes line_encode(const Bytes& raster, int32_t width, int32_t rows, bool zero_rows_above) {
  const int32_t pitch = (width + 7) / 8;
  const Bytes zeros(static_cast<size_t>(pitch), 0);
  Bytes out(static_cast<size_t>(abic_encode_bound(width, rows)));
  sABIC_encoder s;
  abic_encode_init(&s, out.data(), static_cast<int32_t>(out.size()), width);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* row = raster.data() + y * pitch;
    const uint8_t* prev = y >= 1 ? row - pitch : (zero_rows_above ? zeros.data() : nullptr);
    const uint8_t* prev2 = y >= 2 ? row - 2 * pitch : (zero_rows_above ? zeros.data() : nullptr);
    EXPECT_EQ(abic_encode_line(&s, row, prev, prev2), 0);
  }
  out.resize(abic_encode_finish(&s));
  return out;
}

TEST(RowsAbove, AMissingRowReadsAsWhiteInBothLineCallsAndTheImageCoders) {
  std::mt19937 rng(7);
  for (int32_t width : {1, 2, 3, 7, 8, 9, 17, 64}) {
    const int32_t rows = 5;
    const int32_t pitch = (width + 7) / 8;
    Bytes raster(static_cast<size_t>(pitch * rows));
    // Black first rows, so that a row above read as anything but white would change the code.
    for (uint8_t& b : raster) b = static_cast<uint8_t>(rng() | 0xC0);
    for (int32_t y = 0; y < rows; ++y) {
      if (width % 8 != 0)
        raster[y * pitch + pitch - 1] &= static_cast<uint8_t>(0xFF00 >> (width % 8));
    }
    const Bytes with_null = line_encode(raster, width, rows, false);
    EXPECT_EQ(with_null, line_encode(raster, width, rows, true)) << "width " << width;

    Bytes image(static_cast<size_t>(abic_encode_bound(width, rows)));
    int32_t len = static_cast<int32_t>(image.size());
    ASSERT_EQ(abic_encode(raster.data(), 1, width, rows, image.data(), &len), 0);
    image.resize(static_cast<size_t>(len));
    EXPECT_EQ(with_null, image) << "width " << width;

    // The line decoder, alone and as abic_decode_old, gives the rows back with NULL rows above.
    sABIC_decoder d;
    abic_decode_init(&d, with_null.data(), static_cast<int32_t>(with_null.size()), width);
    Bytes decoded(raster.size(), 0x5A);
    for (int32_t y = 0; y < rows; ++y) {
      uint8_t* row = decoded.data() + y * pitch;
      EXPECT_EQ(abic_decode_line(&d, row, y >= 1 ? row - pitch : nullptr,
                                 y >= 2 ? row - 2 * pitch : nullptr),
                0);
    }
    EXPECT_EQ(decoded, raster) << "width " << width;
    Bytes old(raster.size(), 0xA5);
    EXPECT_EQ(abic_decode_old(with_null.data(), static_cast<int32_t>(with_null.size()), old.data(),
                              1, width, rows),
              0);
    EXPECT_EQ(old, raster) << "width " << width;
  }
}

TEST(RowsAboveDeathTest, ARowTwoAboveWithoutTheRowAboveIsAContractViolation) {
  const Bytes row(4);
  Bytes out(16);
  sABIC_encoder s;
  abic_encode_init(&s, out.data(), 16, 32);
  EXPECT_EXIT(abic_encode_line(&s, row.data(), nullptr, row.data()), testing::ExitedWithCode(1),
              "previous line undefined");
}

}  // namespace
