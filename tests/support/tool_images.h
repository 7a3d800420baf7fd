// The tool's images as bytes and as pixel values, for the tests that run the built tool: a file
// written by the tool's own writers, the pixels of an image read back, generated pages, and the
// lines of what the tool printed.
#ifndef ABIC_TESTS_SUPPORT_TOOL_IMAGES_H
#define ABIC_TESTS_SUPPORT_TOOL_IMAGES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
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

// The lines of a text, without their line feeds.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A bi-level page of scattered strokes, different for each seed.
inline abic::imageio::Image stroke_page(int32_t w, int32_t h, uint32_t seed) {
  abic::imageio::Image image;
  image.header = {w, h, abic::imageio::PixelKind::bilevel};
  image.pitch = abic::imageio::row_pitch(image.header);
  image.pixels.assign(static_cast<size_t>(image.pitch) * h, 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t v = (static_cast<uint32_t>(x / 3) * 2654435761u) ^
                         (static_cast<uint32_t>(y / 4 + seed) * 40503u);
      if (y % 16 < 9 && (v >> 27) < 6)
        image.row(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
  return image;
}

// A 4-bit grey image of diagonal steps through all 16 levels.
inline abic::imageio::Image grey_steps(int32_t w, int32_t h) {
  abic::imageio::Image image;
  image.header = {w, h, abic::imageio::PixelKind::grey4};
  image.pitch = abic::imageio::row_pitch(image.header);
  image.pixels.assign(static_cast<size_t>(image.pitch) * h, 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const int v = (x * 7 + y * 3) % 16;
      image.row(y)[x >> 1] |= static_cast<uint8_t>((x & 1) ? v : v << 4);
    }
  }
  return image;
}

}  // namespace abic::test

#endif
