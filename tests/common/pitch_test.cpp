// The row pitch: the checked 64-bit helper and byte_pitch, its 32-bit face.
#include "common/pitch.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <abic/common.h>

namespace {

// The formula as the 32-bit function states it, for arguments where it does not overflow.
int32_t pitch32(int32_t width, int32_t align) {
  // Rounds up to whole units of `align` bytes: 33 bits at align 4 give (33 + 31) / 32 = 2 units,
  // so 8 bytes.
  return ((width + 8 * align - 1) / (8 * align)) * align;
}

TEST(Pitch, BytePitchIsTheThirtyTwoBitFormulaWhereverThatHolds) {
  for (int32_t align : {1, 2, 3, 4, 8, 13, 64}) {
    // Negative widths pin the division's truncation toward zero: -70 at align 1 is -63 / 8 = -7,
    // not -8.
    for (int32_t width = -70; width <= 600; ++width) {
      ASSERT_EQ(byte_pitch(width, align), pitch32(width, align)) << width << " " << align;
    }
  }
  struct Case {
    int32_t width, align, pitch;
  };
  // The large pitches are written out because pitch32 can overflow on the way: INT32_MAX - 31 plus
  // 32 passes INT32_MAX before the 1 is taken off.
  const Case cases[] = {{100, 4, 16},
                        {INT32_MAX - 31, 4, 268435452},
                        {INT32_MAX - 7, 1, 268435455},
                        {0, INT32_MAX / 8, 0},
                        {1, INT32_MAX / 8, INT32_MAX / 8}};
  for (const Case& c : cases) {
    EXPECT_EQ(byte_pitch(c.width, c.align), c.pitch) << c.width << " " << c.align;
    EXPECT_TRUE(abic::fits_byte_pitch(c.width, c.align));
    EXPECT_EQ(abic::row_pitch(c.width, c.align), c.pitch);
  }
}

TEST(Pitch, CheckedPitchRefusesWhatNoRowCanBe) {
  struct Case {
    int64_t bits, align;
    int64_t pitch;  // -1: no pitch
    // Separate from `pitch`, since a row can have a valid 64-bit pitch that the 32-bit formula
    // cannot work out.
    bool fits32;
  };
  // Neighbouring rows sit on either side of a limit. At align 4, INT32_MAX - 31 bits plus 31 is
  // exactly INT32_MAX; one bit more passes it, though the pitch 268435456 would itself fit in 32
  // bits. kMaxPitchOperand is the last value accepted for the bits, and one more is refused for
  // either operand.
  const Case cases[] = {
      {0, 1, 0, true},
      {1, 1, 1, true},
      {-1, 4, -1, false},
      {8, 0, -1, false},
      {8, -4, -1, false},
      {INT32_MAX - 31, 4, 268435452, true},
      {INT32_MAX - 30, 4, 268435456, false},  // the 32-bit sum would pass INT32_MAX
      {int64_t{INT32_MAX} * 4, 4, 1073741824, false},
      {int64_t{INT32_MAX} * INT32_MAX, 4, -1, false},
      {0, INT32_MAX / 8 + 1, 0, false},  // 8 * align passes INT32_MAX
      {abic::kMaxPitchOperand, 1, abic::kMaxPitchOperand / 8, false},
      {abic::kMaxPitchOperand + 1, 1, -1, false},
      {1, abic::kMaxPitchOperand + 1, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits at alignment " << c.align);
    EXPECT_EQ(abic::row_pitch(c.bits, c.align), c.pitch);
    EXPECT_EQ(abic::fits_byte_pitch(c.bits, c.align), c.fits32);
  }
}

}  // namespace
