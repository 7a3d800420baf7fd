#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <abic/coder.h>
#include <abic/common.h>
#include "../support/raster_util.h"

namespace {

using abic_test::Bytes;
using abic_test::encode;
using abic_test::pixel;
using abic_test::random_raster;

constexpr char kNotice[] = "bytestring_get: buffer exhausted, assuming 0\n";

Bytes decode(const Bytes& code, int32_t align, int32_t width, int32_t height, uint8_t fill = 0) {
  Bytes raster(static_cast<size_t>(byte_pitch(width, align)) * static_cast<size_t>(height), fill);
  EXPECT_EQ(abic_decode(code.data(), static_cast<int32_t>(code.size()), raster.data(), align, width,
                        height),
            0);
  return raster;
}

Bytes decode_old(const Bytes& code, int32_t align, int32_t width, int32_t height,
                 uint8_t fill = 0) {
  Bytes raster(static_cast<size_t>(byte_pitch(width, align)) * static_cast<size_t>(height), fill);
  EXPECT_EQ(abic_decode_old(code.data(), static_cast<int32_t>(code.size()), raster.data(), align,
                            width, height),
            0);
  return raster;
}

struct Known {
  Bytes code;
  int32_t width;
  int32_t height;
  Bytes raster;  // at align 1
};

const Known kKnown[] = {
    {{0xEA, 0x16}, 3, 1, {0x00}},
    {{0xFD, 0x58, 0x80}, 8, 1, {0x00}},
    {{0xFF, 0x7F, 0xA6, 0x24}, 8, 8, Bytes(8, 0x00)},
    {{0x25, 0x2E, 0x83, 0xC2, 0x62}, 8, 8, Bytes(8, 0xFF)},
    {{0xCB, 0x01, 0xD1, 0x88, 0xA8, 0xE0}, 8, 4, {0x55, 0xAA, 0x55, 0xAA}},
    // No input at all reads as zero bytes and still fills every row.
    {{}, 8, 2, {0xEB, 0xFF}},
};

TEST(Decoder, KnownCodeStringsGiveTheirRastersWithBothDecoders) {
  for (const Known& k : kKnown) {
    EXPECT_EQ(decode(k.code, 1, k.width, k.height), k.raster) << "image decoder " << k.width;
    EXPECT_EQ(decode_old(k.code, 1, k.width, k.height), k.raster) << "line decoder " << k.width;
  }
}

// Running out of input is no error; the notice appears on standard output only if no read in
// this process has run dry before.
TEST(Decoder, EmptyInputPrintsTheNoticeAtMostOnce) {
  const int32_t warned_before = bytestring_warned();
  testing::internal::CaptureStdout();
  Bytes raster(2, 0);
  abic_decode(nullptr, 0, raster.data(), 1, 8, 2);
  abic_decode_old(nullptr, 0, raster.data(), 1, 8, 2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(raster, (Bytes{0xEB, 0xFF}));
  EXPECT_EQ(out, warned_before ? "" : kNotice);
  EXPECT_EQ(bytestring_warned(), 1);
}

TEST(Decoder, TruncatedCodeStringDecodesToSomethingElse) {
  const Bytes truncated{0xFF, 0x7F, 0xA6};
  EXPECT_NE(decode(truncated, 1, 8, 8), Bytes(8, 0x00));
  EXPECT_NE(decode_old(truncated, 1, 8, 8), Bytes(8, 0x00));
}

// Over a zero raster the two decoders agree byte for byte; over a raster of 0xFF bytes the line
// decoder still writes the right pixels with zero pad bits, and leaves every byte past a row's
// byte count as it was.
TEST(Decoder, LineDecoderAgreesAndClearsEachRow) {
  std::mt19937 rng(31);
  for (int32_t width : {3, 7, 8, 13, 33, 64}) {
    const int32_t height = 5;
    const int32_t align = 4;
    const int32_t pitch = byte_pitch(width, align);
    const int32_t row_bytes = (width + 7) / 8;
    const Bytes raster = random_raster(rng, width, height, align);
    const Bytes code = encode(raster, align, width, height);

    const Bytes image = decode(code, align, width, height);
    EXPECT_EQ(decode_old(code, align, width, height), image) << "width " << width;

    const Bytes old = decode_old(code, align, width, height, 0xFF);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < row_bytes * 8; ++x) {
        const bool want = x < width && pixel(raster, pitch, x, y);
        ASSERT_EQ(pixel(old, pitch, x, y), want) << "width " << width << " at " << x << "," << y;
      }
      for (int32_t i = row_bytes; i < pitch; ++i) {
        ASSERT_EQ(old[static_cast<size_t>(y * pitch + i)], 0xFF) << "width " << width;
      }
    }
  }
}

// Row by row through abic_decode_init / abic_decode_line, into separate row buffers, gives the
// rows of abic_decode_old.
TEST(Decoder, RowByRowMatchesWholeImage) {
  std::mt19937 rng(5);
  for (int32_t width : {1, 2, 3, 9, 24, 50}) {
    const int32_t height = 7;
    const int32_t pitch = byte_pitch(width, 1);
    const Bytes raster = random_raster(rng, width, height, 1);
    const Bytes code = encode(raster, 1, width, height);
    const Bytes whole = decode_old(code, 1, width, height);

    sABIC_decoder s;
    abic_decode_init(&s, code.data(), static_cast<int32_t>(code.size()), width);
    std::vector<Bytes> rows(static_cast<size_t>(height), Bytes(static_cast<size_t>(pitch), 0xA5));
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* prev = y >= 1 ? rows[static_cast<size_t>(y - 1)].data() : nullptr;
      const uint8_t* prev2 = y >= 2 ? rows[static_cast<size_t>(y - 2)].data() : nullptr;
      ASSERT_EQ(abic_decode_line(&s, rows[static_cast<size_t>(y)].data(), prev, prev2), 0);
      EXPECT_EQ(rows[static_cast<size_t>(y)],
                Bytes(whole.begin() + y * pitch, whole.begin() + (y + 1) * pitch))
          << "width " << width << " row " << y;
    }
  }
}

// Nothing is written when there are no pixels, yet set-up still reads the first bytes.
TEST(Decoder, NoPixelsWriteNothing) {
  const Bytes code{0x12, 0x34, 0x56};
  for (const auto& [width, height] : {std::pair{0, 4}, std::pair{8, 0}, std::pair{-3, 2}}) {
    Bytes raster(32, 0xC7);
    abic_decode(code.data(), 3, raster.data(), 1, width, height);
    abic_decode_old(code.data(), 3, raster.data(), 1, width, height);
    EXPECT_EQ(raster, Bytes(32, 0xC7)) << width << "x" << height;
  }
  sABIC_decoder s;
  abic_decode_init(&s, code.data(), 3, 0);
  EXPECT_EQ(s.codestring.bufpos, 2);
  EXPECT_EQ(abic_decode_line(&s, nullptr, nullptr, nullptr), 0);
}

// Arbitrary bytes of arbitrary length decode without a fault and without a write outside the
// raster. Both decoders consume the code string identically, so from width 3 on they must also
// produce the same raster from noise.
TEST(Decoder, RandomInputStaysInsideTheRaster) {
  std::mt19937 rng(424242);
  constexpr size_t kGuard = 16;
  constexpr uint8_t kGuardByte = 0x3C;
  for (int iter = 0; iter < 3000; ++iter) {
    const int32_t width = static_cast<int32_t>(rng() % 80);
    const int32_t height = static_cast<int32_t>(rng() % 12);
    const int32_t align = 1 + static_cast<int32_t>(rng() % 8);
    const size_t length = rng() % 300;
    Bytes code(length);
    for (uint8_t& b : code) b = static_cast<uint8_t>(rng());
    const size_t size = static_cast<size_t>(byte_pitch(width, align)) * static_cast<size_t>(height);

    Bytes image(size + 2 * kGuard, 0);
    Bytes old(size + 2 * kGuard, 0);
    std::fill(image.begin(), image.begin() + kGuard, kGuardByte);
    std::fill(image.end() - kGuard, image.end(), kGuardByte);
    std::fill(old.begin(), old.begin() + kGuard, kGuardByte);
    std::fill(old.end() - kGuard, old.end(), kGuardByte);
    abic_decode(code.data(), static_cast<int32_t>(length), image.data() + kGuard, align, width,
                height);
    abic_decode_old(code.data(), static_cast<int32_t>(length), old.data() + kGuard, align, width,
                    height);
    for (const Bytes* r : {&image, &old}) {
      for (size_t i = 0; i < kGuard; ++i) {
        ASSERT_EQ((*r)[i], kGuardByte) << "iteration " << iter;
        ASSERT_EQ((*r)[r->size() - 1 - i], kGuardByte) << "iteration " << iter;
      }
    }
    if (width >= 3) {
      ASSERT_EQ(image, old) << "iteration " << iter << " " << width << "x" << height;
    }
  }
}

TEST(DecoderDeathTest, RowTwoAboveWithoutRowAboveEndsTheProcess) {
  const Bytes code{0x00, 0x00};
  const Bytes row(2, 0x00);
  Bytes out(2);
  EXPECT_EXIT(
      {
        sABIC_decoder s;
        abic_decode_init(&s, code.data(), 2, 9);
        abic_decode_line(&s, out.data(), nullptr, row.data());
      },
      testing::ExitedWithCode(1), "previous line undefined");
}

}  // namespace
