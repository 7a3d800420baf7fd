// The tool's images as bytes and as pixel values, for the tests that run the built tool: a file
// written by the tool's own writers, and the pixels of an image read back.
#ifndef ABIC_TESTS_SUPPORT_TOOL_IMAGES_H
#define ABIC_TESTS_SUPPORT_TOOL_IMAGES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/byte_io.h"
#include "imageio/image.h"

namespace abic::test {

// The file the tool's writer makes of `image` in `format`.
inline std::string encoded(const abic::imageio::Image& image, abic::imageio::OutputFormat format) {
  abic::imageio::ByteSink sink;
  EXPECT_EQ(abic::imageio::write_image(sink, abic::imageio::view_of(image), format), "");
  return {sink.bytes().begin(), sink.bytes().end()};
}

// The pixels of an image, row by row: 1 for black and 0 for white in a bi-level image, 0..15 in a
// grey one.
inline std::vector<int> pixels_of(const abic::imageio::Image& image) {
  std::vector<int> values;
  for (int32_t y = 0; y < image.header.height; ++y) {
    const uint8_t* row = image.row(y);
    for (int32_t x = 0; x < image.header.width; ++x) {
      if (image.header.kind == abic::imageio::PixelKind::bilevel) {
        const int bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
        values.push_back(image.zero_is_black ? 1 - bit : bit);
      } else {
        values.push_back((x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4);
      }
    }
  }
  return values;
}

}  // namespace abic::test

#endif
