// Test and benchmark material: a reader for the raw PBM and PGM files of the corpus and a
// generator of page-like bi-level rasters (text-like strokes in lines, filled boxes, specks).
#ifndef ABIC_BENCH_PAGES_H
#define ABIC_BENCH_PAGES_H

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace abic_pages {

struct Image {
  int32_t width = 0;
  int32_t height = 0;
  int32_t maxval = 1;  // 1 for a bi-level page
  std::vector<uint8_t>
      data;  // PBM: rows of (width + 7) / 8 bytes, 1 = black; PGM: one byte a pixel
};

namespace detail {

inline bool read_number(std::FILE* f, int32_t* out) {
  int ch = std::fgetc(f);
  for (;;) {
    while (ch != EOF && std::isspace(ch)) ch = std::fgetc(f);
    if (ch != '#') break;
    while (ch != EOF && ch != '\n') ch = std::fgetc(f);
  }
  if (ch == EOF || !std::isdigit(ch)) return false;
  int64_t v = 0;
  while (ch != EOF && std::isdigit(ch)) {
    v = v * 10 + (ch - '0');
    if (v > 1 << 20) return false;
    ch = std::fgetc(f);
  }
  *out = static_cast<int32_t>(v);
  return true;  // the one whitespace byte after the number has been consumed
}

}  // namespace detail

// Reads a binary PBM (P4) or 8-bit PGM (P5). Returns false when the file is missing or malformed.
inline bool read_pnm(const std::string& path, Image* img) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bool ok = false;
  const int m0 = std::fgetc(f);
  const int m1 = std::fgetc(f);
  if (m0 == 'P' && (m1 == '4' || m1 == '5') && detail::read_number(f, &img->width) &&
      detail::read_number(f, &img->height) &&
      (m1 == '4' ||
       (detail::read_number(f, &img->maxval) && img->maxval > 0 && img->maxval < 256))) {
    if (m1 == '4') img->maxval = 1;
    const size_t row =
        m1 == '4' ? static_cast<size_t>((img->width + 7) / 8) : static_cast<size_t>(img->width);
    img->data.resize(row * static_cast<size_t>(img->height));
    ok = std::fread(img->data.data(), 1, img->data.size(), f) == img->data.size();
  }
  std::fclose(f);
  return ok;
}

// A page-like bi-level raster at alignment 1 (rows of (width + 7) / 8 bytes): lines of
// stroke-like marks, a few filled boxes and rules, sparse specks. Pad bits are 0.
inline std::vector<uint8_t> page_like(int32_t width, int32_t height, uint32_t seed) {
  const int32_t pitch = (width + 7) / 8;
  std::vector<uint8_t> r(static_cast<size_t>(pitch) * static_cast<size_t>(height), 0);
  std::mt19937 rng(seed);
  auto fill = [&](int32_t x0, int32_t y0, int32_t w, int32_t h) {
    for (int32_t y = y0 < 0 ? 0 : y0; y < y0 + h && y < height; ++y) {
      for (int32_t x = x0 < 0 ? 0 : x0; x < x0 + w && x < width; ++x) {
        r[static_cast<size_t>(y) * pitch + static_cast<size_t>(x >> 3)] |=
            static_cast<uint8_t>(0x80 >> (x & 7));
      }
    }
  };
  auto uniform = [&](int32_t lo, int32_t hi) {
    return lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(hi - lo + 1));
  };
  const int32_t line = 12 + width / 100;
  for (int32_t y = line; y + line < height; y += line + line / 2) {
    // One line of "text": marks of stroke width 1..3 with gaps between words.
    int32_t x = width / 12;
    while (x < width - width / 12) {
      const int32_t glyph = uniform(line / 3, line / 2 + 1);
      const int32_t stroke = uniform(1, 3);
      fill(x, y + uniform(0, line / 4), stroke, uniform(line / 2, line));
      fill(x, y + uniform(0, line - 2), glyph, stroke);
      if (rng() % 3 == 0) fill(x + glyph - stroke, y, stroke, line);
      x += glyph + uniform(1, 3) + (rng() % 6 == 0 ? glyph : 0);
    }
  }
  for (int i = 0; i < 4; ++i) {
    fill(uniform(0, width - 1), uniform(0, height - 1), uniform(8, width / 4 + 8),
         uniform(8, height / 8 + 8));
  }
  fill(0, height / 3, width, 2);
  for (int i = 0; i < width * height / 4000; ++i)
    fill(uniform(0, width - 1), uniform(0, height - 1), 1, 1);
  return r;
}

// A 16-level grey text page, one value 0..15 a pixel (0 black, 15 white), row after row: the
// page-like raster above smoothed over each pixel's 3 x 3 neighbourhood, as a scan's anti-aliased
// edges are, so that most of the page is white and the strokes have grey borders.
inline std::vector<uint8_t> grey_page_like(int32_t width, int32_t height, uint32_t seed) {
  const std::vector<uint8_t> bits = page_like(width, height, seed);
  const int32_t pitch = (width + 7) / 8;
  auto black = [&](int32_t x, int32_t y) -> int32_t {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return (bits[static_cast<size_t>(y) * pitch + static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) &
           1;
  };
  std::vector<uint8_t> grey(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      int32_t n = 0;
      for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) n += black(x + dx, y + dy);
      }
      grey[static_cast<size_t>(y) * width + static_cast<size_t>(x)] =
          static_cast<uint8_t>(15 - (n * 15 + 4) / 9);
    }
  }
  return grey;
}

}  // namespace abic_pages

#endif
