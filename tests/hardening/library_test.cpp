// Hostile inputs and calls at the library's C boundary, one row each: the input (or call), the
// refusal it must get, and bounds on what it may take. Work is bounded through the memory: the
// bytes the call asks of the allocation gate, held to a bound set by the input's length, and the
// memory it touches (a decode touches the rows it decides, so the touched bytes also bound its
// pixels). Each limit of the sizes appears with its last accepted and its first refused value.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <abic/coder.h>
#include <abic/common.h>
#include <abic/global_memory_testing.h>
#include <abic/raw.h>
#include "memory_probe.h"

namespace {

using abic::test::MemoryProbe;

constexpr int64_t kMiB = int64_t{1} << 20;

std::vector<uint8_t> noise(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// The code string of a raster of `height` rows at alignment 1, through the raw encode.
std::vector<uint8_t> code_of(const std::vector<uint8_t>& raster, int32_t width, int32_t height) {
  uint8_t* block = nullptr;
  int32_t length = 0;
  EXPECT_EQ(CV_EncodeABIC(raster.data(), 1, width, height, &block, &length, 1), 1);
  std::vector<uint8_t> code(block, block + length);
  abic_free(block);
  return code;
}

// What a call gave.
struct Outcome {
  int32_t result = 0;
  int32_t status = 0;  // abic_last_decode_status, or the encode's output length
  bool block = false;  // a block was handed out (and has been released since)
};

struct Row {
  std::string name;
  std::function<Outcome()> call;
  int32_t result;
  int32_t status;
  bool block;
  uint64_t max_allocated;  // bytes the call may ask of the allocation gate
  int64_t max_touched;     // growth of the resident size it may cause
};

Outcome checked_decode(const std::vector<uint8_t>& data, int32_t align, int32_t width,
                       int32_t height, bool bilevel) {
  uint8_t* block = reinterpret_cast<uint8_t*>(&block);
  const int32_t r = CV_DecodeABICChecked(data.data(), static_cast<int32_t>(data.size()), &block,
                                         align, width, height, bilevel ? 1 : 0);
  Outcome o{r, abic_last_decode_status(), block != nullptr};
  abic_free(block);
  return o;
}

const std::vector<uint8_t> kOneByte = {0x55};
const std::vector<uint8_t> kTenBytes = noise(10, 1);
const std::vector<uint8_t> kNoise64k = noise(65536, 2);

// The raw encode of a raster, with the nth allocation from the start of the call made to fail
// (0: none).
Outcome encode_failing(const std::vector<uint8_t>& raster, int32_t width, int32_t height,
                       int32_t fail_nth) {
  uint8_t* block = reinterpret_cast<uint8_t*>(&block);
  int32_t length = -77;
  abic_fail_allocation(fail_nth);
  const int32_t r = CV_EncodeABIC(raster.data(), 1, width, height, &block, &length, 1);
  abic_fail_allocation(0);
  Outcome o{r, length, block != nullptr};
  abic_free(block);
  return o;
}

// 256 x 256 noise: its code string is longer than the 8192-byte raster, so the block grows.
const std::vector<uint8_t> kNoiseImage = noise(8192, 3);
const int32_t kNoiseCodeLength = static_cast<int32_t>(code_of(kNoiseImage, 256, 256).size());

std::vector<Row> rows() {
  const std::vector<uint8_t> white(500 * 4000, 0);
  const std::vector<uint8_t> white_code = code_of(white, 4000, 4000);
  std::vector<uint8_t> white_cut(white_code.begin(), white_code.begin() + 20);
  const std::vector<uint8_t> noise_code = code_of(kNoiseImage, 256, 256);
  const std::vector<uint8_t> noise_half(noise_code.begin(),
                                        noise_code.begin() + noise_code.size() / 2);
  return {
      // A few bytes given a huge size: refused by their length alone, nothing allocated.
      {"1 byte as 65536 x 262143", [] { return checked_decode(kOneByte, 4, 65536, 262143, true); },
       0, ABIC_ERR_TRUNCATED, false, 0, kMiB},
      {"10 bytes as 2^31-32 x 1",
       [] { return checked_decode(kTenBytes, 4, INT32_MAX - 31, 1, true); }, 0, ABIC_ERR_TRUNCATED,
       false, 0, kMiB},
      {"no data as 8 x 8", [] { return checked_decode({}, 4, 8, 8, true); }, 0, ABIC_ERR_TRUNCATED,
       false, 32, kMiB},
      {"20 bytes of a white 4000 x 4000 page",
       [=] { return checked_decode(white_cut, 4, 4000, 4000, true); }, 0, ABIC_ERR_TRUNCATED, false,
       0, kMiB},
      // Enough bytes to be decoded: the decode stops at the first read past the end, the block
      // is released, and only the rows decided were touched.
      {"64 KiB of noise as the widest row, 2^31-32 at align 4",
       [] { return checked_decode(kNoise64k, 4, INT32_MAX - 31, 1, true); }, 0, ABIC_ERR_TRUNCATED,
       false, 268435452, 16 * kMiB},
      {"the first half of a 256 x 256 noise code string",
       [=] { return checked_decode(noise_half, 1, 256, 256, true); }, 0, ABIC_ERR_TRUNCATED, false,
       8192, 4 * kMiB},
      // Whole data decodes, even a white page near the most pixels a byte can hold.
      {"a white 4000 x 4000 page whole",
       [=] { return checked_decode(white_code, 1, 4000, 4000, true); }, 1, 0, true, 2000000,
       8 * kMiB},
      {"a white page with a byte more",
       [=] {
         std::vector<uint8_t> longer = white_code;
         longer.push_back(0);
         return checked_decode(longer, 1, 4000, 4000, true);
       },
       1, ABIC_ERR_TRAILING_DATA, true, 2000000, 8 * kMiB},

      // Each size limit: its last accepted value, then its first refused one.
      {"width 2^31-32 at align 4",
       [] { return checked_decode(kTenBytes, 4, INT32_MAX - 31, 1, true); }, 0, ABIC_ERR_TRUNCATED,
       false, 0, kMiB},
      {"width 2^31-31 at align 4",
       [] { return checked_decode(kTenBytes, 4, INT32_MAX - 30, 1, true); }, -1, ABIC_ERR_ARGUMENT,
       false, 0, kMiB},
      {"width 2^31-8 at align 1",
       [] { return checked_decode(kTenBytes, 1, INT32_MAX - 7, 1, true); }, 0, ABIC_ERR_TRUNCATED,
       false, 0, kMiB},
      {"width 2^31-7 at align 1",
       [] { return checked_decode(kTenBytes, 1, INT32_MAX - 6, 1, true); }, -1, ABIC_ERR_ARGUMENT,
       false, 0, kMiB},
      {"align 268435455 with width 8",
       [] { return checked_decode(kTenBytes, INT32_MAX / 8, 8, 1, true); }, 1,
       ABIC_ERR_TRAILING_DATA, true, INT32_MAX / 8, 8 * kMiB},
      {"align 268435456 with width 8",
       [] { return checked_decode(kTenBytes, INT32_MAX / 8 + 1, 8, 1, true); }, -1,
       ABIC_ERR_ARGUMENT, false, 0, kMiB},
      {"grey width 536870904", [] { return checked_decode(kTenBytes, 4, 536870904, 1, false); }, 0,
       ABIC_ERR_TRUNCATED, false, 0, kMiB},
      {"grey width 536870905", [] { return checked_decode(kTenBytes, 4, 536870905, 1, false); }, -1,
       ABIC_ERR_ARGUMENT, false, 0, kMiB},
      {"height 536870911 of 4-byte rows",
       [] { return checked_decode(kTenBytes, 4, 32, 536870911, true); }, 0, ABIC_ERR_TRUNCATED,
       false, 0, kMiB},
      {"height 536870912 of 4-byte rows",
       [] { return checked_decode(kTenBytes, 4, 32, 536870912, true); }, -1, ABIC_ERR_ARGUMENT,
       false, 0, kMiB},
      {"grey height 134217727 of 4-byte plane rows",
       [] { return checked_decode(kTenBytes, 4, 32, 134217727, false); }, 0, ABIC_ERR_TRUNCATED,
       false, 0, kMiB},
      {"grey height 134217728 of 4-byte plane rows",
       [] { return checked_decode(kTenBytes, 4, 32, 134217728, false); }, -1, ABIC_ERR_ARGUMENT,
       false, 0, kMiB},

      // The encode's block grows when the code string outgrows the raster, and a failure to
      // grow it is no memory with an output length of 0; a first block that cannot be had keeps
      // the raster's size as the length.
      {"256 x 256 noise outgrows its raster",
       [] { return encode_failing(kNoiseImage, 256, 256, 0); }, 1, kNoiseCodeLength, true,
       8192 + 2 * 16384, 4 * kMiB},
      {"256 x 256 noise, the larger block cannot be had",
       [] { return encode_failing(kNoiseImage, 256, 256, 2); }, -1, 0, false, 8192 + 16384,
       4 * kMiB},
      {"256 x 256 noise, no block at all", [] { return encode_failing(kNoiseImage, 256, 256, 1); },
       -1, 8192, false, 8192, kMiB},
  };
}

TEST(HostileInput, LibraryCallsAreRefusedWithinBoundsOfTheirInput) {
  ASSERT_GT(kNoiseCodeLength, 8192);
  const bool touched_known = MemoryProbe::available();
  const int64_t live_before = abic_live_global_blocks();
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    const MemoryProbe probe;
    const Outcome got = row.call();
    EXPECT_EQ(got.result, row.result);
    EXPECT_EQ(got.status, row.status);
    EXPECT_EQ(got.block, row.block);
    EXPECT_LE(probe.allocated(), row.max_allocated);
    if (touched_known) {
      EXPECT_LE(probe.touched(),
                row.max_touched + abic::test::shadow_of(static_cast<int64_t>(probe.allocated())));
    }
    EXPECT_EQ(abic_live_global_blocks(), live_before);
    EXPECT_EQ(abic_allocation_failure_pending(), 0);
  }
}

// The checked decode at the widest row into the caller's raster: the coder's own arithmetic at
// the last accepted width, stopped at the first read past the end.
TEST(HostileInput, CheckedDecodeOfTheWidestRowStopsAtTheEndOfItsData) {
  const int32_t width = INT32_MAX - 31;
  const size_t bytes = static_cast<size_t>(byte_pitch(width, 4));
  ASSERT_EQ(bytes, 268435452u);
  auto* raster = static_cast<uint8_t*>(std::calloc(bytes, 1));
  ASSERT_NE(raster, nullptr);
  const bool touched_known = MemoryProbe::available();
  const MemoryProbe probe;
  EXPECT_EQ(abic_decode_checked(kTenBytes.data(), 10, raster, 4, width, 1), ABIC_ERR_TRUNCATED);
  if (touched_known) {
    EXPECT_LE(probe.touched(), 16 * kMiB);
  }
  std::free(raster);
}

// The bound the checked raw decode refuses by is a true one: the code strings of white pages,
// the images with the most pixels per byte, stay within it.
TEST(HostileInput, WhitePagesStayWithinThePixelBoundOfTheirLength) {
  EXPECT_EQ(abic_decode_pixel_bound(-1), -1);
  for (int32_t side : {8, 64, 1000, 4000}) {
    const std::vector<uint8_t> white(static_cast<size_t>((side + 7) / 8) * side, 0);
    const std::vector<uint8_t> code = code_of(white, side, side);
    EXPECT_LE(int64_t{side} * side, abic_decode_pixel_bound(static_cast<int32_t>(code.size())))
        << side;
  }
}

}  // namespace
