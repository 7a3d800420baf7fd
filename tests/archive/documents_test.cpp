// The page sink of documents: the raster it keeps for a reader of the page (recognition).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "archive/documents.h"

namespace {

using abic::imageio::ImageHeader;
using abic::imageio::PixelKind;

// Rows come as the decoders give them: the bytes of their pixels and no more, each row in a block
// of its own (so that a read past a row's end is one past its block), every byte set so that a
// copy of more than a row's bytes shows in the kept raster's padding.
TEST(CodedPageSink, KeepsEachRowsOwnBytesAndZeroPadding) {
  for (const ImageHeader header :
       {ImageHeader{10, 3, PixelKind::bilevel}, ImageHeader{33, 2, PixelKind::bilevel},
        ImageHeader{5, 2, PixelKind::grey4}}) {
    SCOPED_TRACE(header.width);
    const int bits = header.kind == PixelKind::grey4 ? 4 : 1;
    const size_t bytes = (static_cast<size_t>(header.width) * bits + 7) / 8;
    abic::archive::CodedPageSink sink(abic::imageio::Dpi{200, 200});
    abic::imageio::Image raster;
    sink.keep_raster(&raster);
    ASSERT_EQ(sink.begin(header), "");
    std::vector<std::unique_ptr<uint8_t[]>> rows;
    for (int32_t y = 0; y < header.height; ++y) {
      rows.emplace_back(new uint8_t[bytes]);
      for (size_t i = 0; i < bytes; ++i) rows.back()[i] = static_cast<uint8_t>(0xA5 + y + i);
      // The last byte's bits past the width are the decoder's zeros.
      const int used = (header.width * bits) % 8;
      if (used != 0) rows.back()[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - used));
      ASSERT_EQ(sink.put(rows.back().get()), "");
    }
    ASSERT_EQ(sink.finish(), "");
    ASSERT_GT(static_cast<size_t>(raster.pitch), bytes);
    for (int32_t y = 0; y < header.height; ++y) {
      const uint8_t* kept = raster.row(y);
      EXPECT_EQ(std::vector<uint8_t>(kept, kept + bytes),
                std::vector<uint8_t>(rows[y].get(), rows[y].get() + bytes));
      EXPECT_EQ(std::vector<uint8_t>(kept + bytes, kept + raster.pitch),
                std::vector<uint8_t>(raster.pitch - bytes, 0));
    }
  }
}

}  // namespace
