// Coded pages read back: Group 4 pages through the project's own decoder, with libtiff's reading
// of the same data (the road such pages took before) as the oracle.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imageio/coded_page.h"
#include "imageio/format_libraries.h"
#include "imageio/page_recode.h"

namespace {

using abic::imageio::CodedPage;
using abic::imageio::PageKind;
using abic::imageio::PageShape;

std::vector<std::vector<uint8_t>> rows_of(const CodedPage& page, bool oracle) {
  std::vector<std::vector<uint8_t>> rows;
  const size_t n = abic::imageio::coded_row_bytes(page.shape);
  const auto keep = [&](const uint8_t* row) {
    rows.emplace_back(row, row + n);
    return std::string();
  };
  std::string e;
  if (oracle) {
    const auto* libraries = abic::imageio::format_libraries(e);
    EXPECT_NE(libraries, nullptr) << e;
    if (libraries != nullptr) e = libraries->read_group4_rows(page, keep);
  } else {
    e = abic::imageio::read_coded_rows(page, keep);
  }
  EXPECT_EQ(e, "");
  return rows;
}

TEST(PageRecode, GroupFourRowsAreLibtiffsOverWidthsAndKindsOfPage) {
  std::mt19937 random(7);
  for (const int32_t width : {1, 7, 8, 33, 1728}) {
    for (const bool zero_is_black : {false, true}) {
      for (const int density : {0, 3, 50}) {  // per cent of black pixels, in runs for 3
        SCOPED_TRACE(std::to_string(width) + (zero_is_black ? " zero is black " : " ") +
                     std::to_string(density));
        const PageShape shape{width, 40, PageKind::bilevel, zero_is_black, {200, 200}};
        const size_t pitch = abic::imageio::coded_row_bytes(shape);
        std::vector<uint8_t> raster(pitch * 40, 0);
        for (int32_t y = 0; y < 40; ++y) {
          for (int32_t x = 0; x < width; ++x) {
            const bool black = density == 3 ? (x / 5 + y / 3) % 7 == 0
                                            : static_cast<int>(random() % 100) < density;
            if (black) raster[y * pitch + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
          }
        }
        CodedPage page;
        ASSERT_EQ(abic::imageio::code_page(shape, raster.data(), pitch, page), "");
        const auto ours = rows_of(page, false);
        ASSERT_EQ(ours.size(), 40u);
        EXPECT_EQ(ours, rows_of(page, true));
        // The coded layout has a set bit black whichever way the rows came: the source
        // inverted where zero was black, pad bits 0.
        for (int32_t y = 0; y < 40; ++y) {
          std::vector<uint8_t> want(raster.begin() + y * pitch, raster.begin() + (y + 1) * pitch);
          for (int32_t x = 0; zero_is_black && x < width; ++x) {
            want[x / 8] ^= static_cast<uint8_t>(0x80 >> (x % 8));
          }
          EXPECT_EQ(ours[y], want);
        }
      }
    }
  }
}

}  // namespace
