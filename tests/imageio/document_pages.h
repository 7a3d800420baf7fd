// Pages for the document writer tests: made-up bi-level and grey pages in the codec's row layout,
// their pixels, PBM and PGM files read back, and external programs run on the outputs.
#ifndef ABIC_TESTS_IMAGEIO_DOCUMENT_PAGES_H
#define ABIC_TESTS_IMAGEIO_DOCUMENT_PAGES_H

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "imageio/coded_page.h"

namespace abic::test {

using imageio::PageKind;
using imageio::PageShape;

// A page with its rows held at the codec's pitch (4-byte aligned rows), pad bits random so
// that a writer that does not mask them shows it.
struct SourcePage {
  PageShape shape;
  size_t pitch = 0;
  std::vector<uint8_t> rows;

  // 1 for black, 0 for white (bi-level, whatever zero_is_black says); 0 black to 15 white (grey).
  int pixel(int32_t x, int32_t y) const {
    const uint8_t* row = rows.data() + static_cast<size_t>(y) * pitch;
    if (shape.kind == PageKind::bilevel) {
      const int bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
      return shape.zero_is_black ? 1 - bit : bit;
    }
    return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
  }
};

// A page like a scanned document: rows of word-like black blocks on white, some noise (for
// bi-level), or blocks of grey levels over a ramp (for grey).
inline SourcePage make_page(int32_t width, int32_t height, PageKind kind, imageio::Dpi dpi,
                            uint32_t seed, bool zero_is_black = false) {
  SourcePage page;
  page.shape = {width, height, kind, zero_is_black, dpi};
  const int bits = kind == PageKind::bilevel ? 1 : 4;
  page.pitch = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
  std::mt19937 rng(seed);
  page.rows.resize(page.pitch * static_cast<size_t>(height));
  for (uint8_t& b : page.rows) b = static_cast<uint8_t>(rng());  // pad bits stay random
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = page.rows.data() + static_cast<size_t>(y) * page.pitch;
    for (int32_t x = 0; x < width; ++x) {
      int v = 0;
      if (kind == PageKind::bilevel) {
        const bool word = (y / 9) % 2 == 1 && ((x + y / 18 * 7) / 13) % 3 != 0;
        const bool ink = word ? (rng() % 8 != 0) : (rng() % 97 == 0);
        v = zero_is_black ? !ink : ink;
        row[x >> 3] =
            static_cast<uint8_t>((row[x >> 3] & ~(0x80 >> (x & 7))) | (v << (7 - (x & 7))));
      } else {
        v = (x * 16 / width + (y / 8) * 5) % 16;
        if ((x / 5 + y / 5) % 4 == 0) v = static_cast<int>(rng() % 16);
        const int shift = (x & 1) ? 0 : 4;
        row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & ~(0x0F << shift)) | (v << shift));
      }
    }
  }
  return page;
}

inline imageio::CodedPage code(const SourcePage& page) {
  imageio::CodedPage coded;
  EXPECT_EQ(imageio::code_page(page.shape, page.rows.data(), page.pitch, coded), "");
  return coded;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a shell command; gives its standard output and sets `code` to its exit status.
inline std::string run(const std::string& command, int& code) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    code = -1;
    return out;
  }
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  const int status = pclose(p);
  code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

inline bool have_program(const std::string& name) {
  int code = 0;
  run("command -v " + name + " >/dev/null 2>&1", code);
  return code == 0;
}

// A PBM (P4), PGM (P5) or PPM (P6) file with maxval up to 255: its size, maxval and one value a
// pixel (PBM: 1 black; PPM: the grey of a pixel whose three samples are equal, else -1).
struct Netpbm {
  int width = 0;
  int height = 0;
  int maxval = 1;
  std::vector<int> pixels;
};

inline bool read_netpbm(const std::filesystem::path& path, Netpbm& image) {
  const std::string bytes = read_file(path);
  size_t pos = 0;
  auto token = [&]() {
    while (pos < bytes.size()) {
      if (bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else if (std::isspace(static_cast<unsigned char>(bytes[pos]))) {
        ++pos;
      } else {
        break;
      }
    }
    const size_t start = pos;
    while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    return bytes.substr(start, pos - start);
  };
  const std::string magic = token();
  if (magic != "P4" && magic != "P5" && magic != "P6") return false;
  image.width = std::stoi(token());
  image.height = std::stoi(token());
  image.maxval = magic == "P4" ? 1 : std::stoi(token());
  ++pos;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data()) + pos;
  const size_t have = bytes.size() - pos;
  image.pixels.resize(static_cast<size_t>(image.width) * image.height);
  if (magic == "P4") {
    const size_t pitch = (static_cast<size_t>(image.width) + 7) / 8;
    if (have < pitch * image.height) return false;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        image.pixels[static_cast<size_t>(y) * image.width + x] =
            (data[y * pitch + x / 8] >> (7 - x % 8)) & 1;
      }
    }
  } else {
    const size_t samples = magic == "P6" ? 3 : 1;
    if (image.maxval > 255 || have < image.pixels.size() * samples) return false;
    for (size_t i = 0; i < image.pixels.size(); ++i) {
      const uint8_t* p = data + i * samples;
      image.pixels[i] = samples == 1 || (p[0] == p[1] && p[1] == p[2]) ? p[0] : -1;
    }
  }
  return true;
}

// The first pixel where the image differs from the page, as "x,y: got G, want W", or "" when
// every pixel is the same (grey read as 8 bits: v * 17 for the page's 4-bit v).
inline std::string compare(const SourcePage& page, const Netpbm& image) {
  if (image.width != page.shape.width || image.height != page.shape.height) {
    return "size " + std::to_string(image.width) + "x" + std::to_string(image.height);
  }
  const bool bilevel = page.shape.kind == PageKind::bilevel;
  for (int32_t y = 0; y < page.shape.height; ++y) {
    for (int32_t x = 0; x < page.shape.width; ++x) {
      const int want = bilevel ? page.pixel(x, y) : page.pixel(x, y) * image.maxval / 15;
      const int got = image.pixels[static_cast<size_t>(y) * image.width + x];
      if (got != want) {
        return std::to_string(x) + "," + std::to_string(y) + ": got " + std::to_string(got) +
               ", want " + std::to_string(want);
      }
    }
  }
  return {};
}

}  // namespace abic::test

#endif
