#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <abic/coder.h>
#include <abic/common.h>
#include <abic/raw.h>
#include "abic/rows_above.h"

namespace {

using Bytes = std::vector<uint8_t>;

void* refuse(size_t, size_t) {
  return nullptr;
}

// Makes every scratch row allocation fail for the life of the object.
class NoScratchRows {
 public:
  NoScratchRows() : saved_(abic::scratch_row_calloc) { abic::scratch_row_calloc = refuse; }
  ~NoScratchRows() { abic::scratch_row_calloc = saved_; }

 private:
  abic::ScratchRowAlloc saved_;
};

TEST(ScratchRows, LineCallsReportAFailedAllocationInsteadOfReadingThroughNull) {
  const Bytes row(4, 0x5A);
  Bytes out(64);
  sABIC_encoder enc;
  abic_encode_init(&enc, out.data(), static_cast<int32_t>(out.size()), 32);
  sABIC_decoder dec;
  abic_decode_init(&dec, out.data(), 2, 32);
  Bytes decoded(4);
  NoScratchRows no_rows;
  EXPECT_EQ(abic_encode_line(&enc, row.data(), nullptr, nullptr), ABIC_ERR_NO_MEMORY);
  EXPECT_EQ(abic_decode_line(&dec, decoded.data(), nullptr, nullptr), ABIC_ERR_NO_MEMORY);
  // With both rows above given no scratch row is needed.
  EXPECT_EQ(abic_encode_line(&enc, row.data(), row.data(), row.data()), 0);
}

TEST(ScratchRows, TheImageDriverPassesTheFailureOnAndTheRawEncodeReportsTheCoder) {
  // Widths 1 and 2 go through the line coder, which needs scratch rows for the first two rows.
  const Bytes raster{0x80, 0x40, 0xC0};
  Bytes out(16, 0xEE);
  int32_t len = static_cast<int32_t>(out.size());
  uint8_t* block = nullptr;
  int32_t block_len = 0;
  int32_t raw = 0;
  {
    NoScratchRows no_rows;
    EXPECT_EQ(abic_encode(raster.data(), 1, 2, 3, out.data(), &len), ABIC_ERR_NO_MEMORY);
    raw = CV_EncodeABIC(raster.data(), 1, 2, 3, &block, &block_len, 1);
  }
  EXPECT_LE(len, 16);
  EXPECT_EQ(raw, 0);
  ASSERT_NE(block, nullptr);  // the block is the caller's to release
  HGLOBAL h = GlobalHandle(block);
  GlobalUnlock(h);
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(ScratchRowsDeathTest, TheLineByLineImageDecoderEndsTheProcess) {
  const Bytes code{0x00, 0x00};
  Bytes raster(4);
  EXPECT_EXIT(
      {
        abic::scratch_row_calloc = refuse;
        abic_decode_old(code.data(), 2, raster.data(), 1, 8, 2);
      },
      testing::ExitedWithCode(2), "abic_decode_line failed; rc=2");
}

}  // namespace
