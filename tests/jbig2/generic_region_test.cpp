// The JBIG2 page coder against jbig2dec, the reference decoder: the stream is decoded as the
// embedded form PDF carries, and every pixel must come back. The cases reach each path of the
// coder: widths around byte edges and below the template's reach, typical rows (repeated, white,
// the first row), carries and 0xFF bytes in the arithmetic code (dense noise), long pages, and
// real documents.
#include "jbig2/generic_region.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

// Last: jbig2.h defines `inline` away for C compilers that lack it, which would break any C++
// header read after it.
#include <jbig2.h>
#undef inline

namespace {

using abic::jbig2::GenericRegionEncoder;
using abic::jbig2::RegionTemplate;

// A bi-level raster, (width + 7) / 8 bytes a row, 1 black, pad bits random.
struct Raster {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rows;
  size_t pitch() const { return (width + 7) / 8; }
  int pixel(uint32_t x, uint32_t y) const { return (rows[y * pitch() + x / 8] >> (7 - x % 8)) & 1; }
};

// Pixels black with probability `black` (0 to 1); each row, with probability `repeat`, a copy of
// the one above.
Raster random_raster(uint32_t width, uint32_t height, double black, double repeat, uint32_t seed) {
  Raster r{width, height, {}};
  r.rows.resize(r.pitch() * height);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = r.rows.data() + y * r.pitch();
    if (y > 0 && u(rng) < repeat) {
      std::memcpy(row, row - r.pitch(), r.pitch());
      row[r.pitch() - 1] ^= static_cast<uint8_t>(rng() & 0xFF >> (width % 8 == 0 ? 8 : width % 8));
      continue;
    }
    for (size_t i = 0; i < r.pitch(); ++i) row[i] = static_cast<uint8_t>(rng());  // pad bits too
    for (uint32_t x = 0; x < width; ++x) {
      const int bit = u(rng) < black ? 1 : 0;
      row[x / 8] = static_cast<uint8_t>((row[x / 8] & ~(0x80 >> (x % 8))) | (bit << (7 - x % 8)));
    }
  }
  return r;
}

// Codes the raster with the template given, or where none is, the one the coder chooses.
std::vector<uint8_t> encode(const Raster& r,
                            GenericRegionEncoder::Path path = GenericRegionEncoder::Path::fast,
                            const RegionTemplate* t = nullptr) {
  GenericRegionEncoder encoder(path);
  if (t != nullptr) {
    encoder.begin(r.width, r.height, 7874, 3937, *t);
  } else {
    encoder.begin_choosing(r.width, r.height, 7874, 3937);
  }
  for (uint32_t y = 0; y < r.height; ++y) EXPECT_TRUE(encoder.put(r.rows.data() + y * r.pitch()));
  std::vector<uint8_t> stream;
  EXPECT_TRUE(encoder.finish(stream));
  return stream;
}

struct Decoded {
  std::string problems;  // jbig2dec's warnings and errors
  bool have_page = false;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rows;  // jbig2dec's layout: `stride` bytes a row, 1 black
  uint32_t stride = 0;
};

void on_message(void* data, const char* message, Jbig2Severity severity, uint32_t) {
  if (severity == JBIG2_SEVERITY_WARNING || severity == JBIG2_SEVERITY_FATAL) {
    std::string& problems = *static_cast<std::string*>(data);
    problems += message;
    problems += "; ";
  }
}

// Decodes an embedded stream as a PDF reader does: no file header, the page completed at the
// end of the data since no end-of-page segment is there.
Decoded decode(const std::vector<uint8_t>& stream) {
  Decoded d;
  Jbig2Ctx* ctx = jbig2_ctx_new(nullptr, JBIG2_OPTIONS_EMBEDDED, nullptr, on_message, &d.problems);
  if (ctx == nullptr) {
    d.problems = "no context";
    return d;
  }
  if (jbig2_data_in(ctx, stream.data(), stream.size()) < 0) d.problems += "data refused; ";
  jbig2_complete_page(ctx);
  if (Jbig2Image* image = jbig2_page_out(ctx)) {
    d.have_page = true;
    d.width = image->width;
    d.height = image->height;
    d.stride = image->stride;
    d.rows.assign(image->data, image->data + static_cast<size_t>(image->stride) * image->height);
    jbig2_release_page(ctx, image);
  }
  jbig2_ctx_free(ctx);
  return d;
}

// "" when jbig2dec gives back the raster exactly and without a complaint, else the first fault.
std::string round_trip(const Raster& r, const RegionTemplate* t = nullptr) {
  const Decoded d = decode(encode(r, GenericRegionEncoder::Path::fast, t));
  if (!d.problems.empty()) return "jbig2dec: " + d.problems;
  if (!d.have_page) return "no page decoded";
  if (d.width != r.width || d.height != r.height) {
    return "size " + std::to_string(d.width) + " x " + std::to_string(d.height);
  }
  for (uint32_t y = 0; y < r.height; ++y) {
    for (uint32_t x = 0; x < r.width; ++x) {
      const int got = (d.rows[y * d.stride + x / 8] >> (7 - x % 8)) & 1;
      if (got != r.pixel(x, y)) {
        return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
               std::to_string(got);
      }
    }
  }
  return {};
}

TEST(Jbig2GenericRegion, RandomRastersDecodeExactly) {
  struct Case {
    uint32_t width, height;
    double black, repeat;
  };
  // Widths below the template's reach (1 to 4), around byte edges, and wide; densities from
  // empty to full, where dense noise drives the coder's carries and 0xFF bytes.
  const Case cases[] = {
      {1, 1, 0.5, 0},        {1, 50, 0.5, 0.3},  {2, 7, 0.5, 0},       {3, 9, 0.9, 0.2},
      {4, 4, 0.5, 0},        {7, 33, 0.3, 0.5},  {8, 17, 0.5, 0},      {9, 20, 0.1, 0.5},
      {15, 15, 0.5, 0},      {16, 3, 1.0, 0},    {17, 40, 0.02, 0},    {31, 31, 0.5, 0.1},
      {33, 64, 0.7, 0.4},    {64, 64, 0.0, 0},   {100, 80, 0.05, 0.8}, {257, 129, 0.5, 0},
      {1728, 60, 0.04, 0.6}, {2480, 40, 0.5, 0},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    for (int k = 0; k < 3; ++k) {
      const Raster r = random_raster(c.width, c.height, c.black, c.repeat, seed++);
      EXPECT_EQ(round_trip(r), "")
          << c.width << " x " << c.height << ", black " << c.black << ", seed " << seed - 1;
    }
  }
}

// A page of text-like blocks: the kind of content the contexts learn, with long white runs.
TEST(Jbig2GenericRegion, RenderedPageDecodesExactly) {
  Raster r{1700, 2200, {}};
  r.rows.assign(r.pitch() * r.height, 0);
  std::mt19937 rng(7);
  for (uint32_t y = 100; y < 2100; ++y) {
    if ((y / 24) % 2 == 0) continue;
    for (uint32_t x = 150; x < 1550; ++x) {
      const bool glyph = ((x / 11) % 5 != 0) && ((x * 7 + y * 3) % 13 < 6 || rng() % 9 == 0);
      if (glyph) r.rows[y * r.pitch() + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  EXPECT_EQ(round_trip(r), "");
}

Raster read_pbm(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  Raster r;
  in >> magic >> r.width >> r.height;
  in.get();
  r.rows.resize(r.pitch() * r.height);
  in.read(reinterpret_cast<char*>(r.rows.data()), static_cast<std::streamsize>(r.rows.size()));
  if (magic != "P4" || !in) r.width = 0;
  return r;
}

TEST(Jbig2GenericRegion, CorpusDecodesExactly) {
  const std::filesystem::path dir = ABIC_CORPUS_DIR;
  if (!std::filesystem::exists(dir / "ccitt1.pbm")) GTEST_SKIP() << "no corpus at " << dir;
  for (int i = 1; i <= 8; ++i) {
    const auto path = dir / ("ccitt" + std::to_string(i) + ".pbm");
    const Raster r = read_pbm(path);
    ASSERT_GT(r.width, 0u) << path;
    EXPECT_EQ(round_trip(r), "") << path;
    EXPECT_EQ(encode(r, GenericRegionEncoder::Path::fast),
              encode(r, GenericRegionEncoder::Path::plain))
        << path;
  }
}

// The fast path against the plain one, byte for byte: widths from 1 to thousands around every
// word edge, noise dense and sparse (runs broken at every place), solid pages in both colours
// (runs in the all-white and all-black contexts to the row's end) and alternating rows.
TEST(Jbig2GenericRegion, FastPathGivesThePlainBytes) {
  using Path = GenericRegionEncoder::Path;
  std::vector<uint32_t> widths;
  for (uint32_t w = 1; w <= 140; ++w) widths.push_back(w);
  for (uint32_t w : {191u, 192u, 193u, 255u, 257u, 511u, 1000u, 1727u, 1728u, 1729u, 2479u, 3001u})
    widths.push_back(w);
  const double blacks[] = {0.0, 0.01, 0.1, 0.5, 0.9, 0.99, 1.0};
  uint32_t seed = 100;
  for (uint32_t w : widths) {
    for (double black : blacks) {
      const uint32_t h = w > 500 ? 24 : 40;
      const Raster r = random_raster(w, h, black, 0.2, seed++);
      ASSERT_EQ(encode(r, Path::fast), encode(r, Path::plain))
          << w << " x " << h << ", black " << black << ", seed " << seed - 1;
    }
  }
  // Rows alternating between white, black and a stripe pattern, so that typical prediction and
  // both run contexts meet rows of the other kind above.
  for (uint32_t w : {1u, 5u, 63u, 64u, 65u, 1728u}) {
    Raster r{w, 30, {}};
    r.rows.assign(r.pitch() * r.height, 0);
    for (uint32_t y = 0; y < r.height; ++y) {
      const uint8_t fill = y % 3 == 0 ? 0x00 : y % 3 == 1 ? 0xFF : 0xCC;
      std::memset(r.rows.data() + y * r.pitch(), (y / 3) % 2 == 0 ? fill : 0xFF - fill, r.pitch());
    }
    ASSERT_EQ(encode(r, Path::fast), encode(r, Path::plain)) << "alternating rows, width " << w;
    EXPECT_EQ(round_trip(r), "") << "alternating rows, width " << w;
  }
}

RegionTemplate make_template(uint8_t number, bool typical, std::array<int8_t, 8> at) {
  RegionTemplate t;
  t.number = number;
  t.typical = typical;
  t.at = at;
  return t;
}

// Every template, adaptive pixels at their limits (128 left, 127 right, 128 rows up, just left
// of the pixel on its row, on a fixed pixel of the template, two on one place) and typical
// prediction on and off: jbig2dec decodes each exactly, and the fast path gives the plain bytes.
TEST(Jbig2GenericRegion, EveryTemplateAndAdaptivePixelDecodesExactly) {
  using Path = GenericRegionEncoder::Path;
  const RegionTemplate cases[] = {
      RegionTemplate::nominal(0),
      RegionTemplate::nominal(1),
      RegionTemplate::nominal(2),
      RegionTemplate::nominal(3),
      make_template(0, false, {3, -1, -3, -1, 2, -2, -2, -2}),
      make_template(0, true, {0, -3, 1, -3, -1, -3, 3, -2}),
      make_template(0, true, {-128, 0, 127, -1, -5, -128, 0, -7}),
      make_template(0, false, {-1, 0, 0, -1, 1, -2, 1, -2}),
      make_template(0, true, {-8, 0, 0, -4, -4, -4, 0, -8}),
      make_template(1, false, {-128, -128, 0, 0, 0, 0, 0, 0}),
      make_template(1, true, {127, -3, 0, 0, 0, 0, 0, 0}),
      make_template(2, true, {-5, 0, 0, 0, 0, 0, 0, 0}),
      make_template(2, false, {0, -2, 0, 0, 0, 0, 0, 0}),
      make_template(3, true, {-3, -7, 0, 0, 0, 0, 0, 0}),
      make_template(3, false, {64, -1, 0, 0, 0, 0, 0, 0}),
  };
  struct Shape {
    uint32_t width, height;
    double black, repeat;
  };
  const Shape shapes[] = {
      {1, 9, 0.5, 0.2},  {5, 140, 0.5, 0.3}, {67, 40, 0.1, 0.5}, {200, 150, 0.02, 0.6},
      {333, 30, 0.6, 0}, {1000, 12, 0.0, 0}, {130, 20, 1.0, 0},
  };
  const std::filesystem::path fax = std::filesystem::path(ABIC_CORPUS_DIR) / "ccitt2.pbm";
  uint32_t seed = 500;
  for (const RegionTemplate& t : cases) {
    ASSERT_TRUE(t.valid());
    const std::string name = "template " + std::to_string(t.number) + " at " +
                             std::to_string(t.at[0]) + "," + std::to_string(t.at[1]) +
                             (t.typical ? " TPGDON" : "");
    for (const Shape& s : shapes) {
      const Raster r = random_raster(s.width, s.height, s.black, s.repeat, seed++);
      EXPECT_EQ(round_trip(r, &t), "") << name << ", " << s.width << " x " << s.height;
      ASSERT_EQ(encode(r, Path::fast, &t), encode(r, Path::plain, &t))
          << name << ", " << s.width << " x " << s.height;
    }
    // White rows in blocks of 1 to 9 between noisy ones: a white row is one run only under as
    // many white rows as the template reaches.
    Raster bands = random_raster(77, 120, 0.3, 0, seed++);
    for (uint32_t y = 0, k = 1; y < bands.height; y += k + 1, k = k % 9 + 1) {
      for (uint32_t i = y; i < std::min(bands.height, y + k); ++i) {
        std::memset(bands.rows.data() + i * bands.pitch(), 0, bands.pitch());
      }
    }
    EXPECT_EQ(round_trip(bands, &t), "") << name << ", white bands";
    ASSERT_EQ(encode(bands, Path::fast, &t), encode(bands, Path::plain, &t))
        << name << ", white bands";
    if (std::filesystem::exists(fax)) {
      const Raster r = read_pbm(fax);
      EXPECT_EQ(round_trip(r, &t), "") << name << ", " << fax;
      EXPECT_EQ(encode(r, Path::fast, &t), encode(r, Path::plain, &t)) << name << ", " << fax;
    }
  }
  EXPECT_FALSE(make_template(4, true, {}).valid());
  EXPECT_FALSE(make_template(0, true, {3, -1, 0, 0, 2, -2, -2, -2}).valid());   // the pixel itself
  EXPECT_FALSE(make_template(2, true, {1, 0, 0, 0, 0, 0, 0, 0}).valid());       // right of it
  EXPECT_FALSE(make_template(0, true, {3, -1, -3, -1, 2, 1, -2, -2}).valid());  // below it
  GenericRegionEncoder encoder;
  EXPECT_THROW(encoder.begin(8, 8, 0, 0, make_template(2, true, {1, 0, 0, 0, 0, 0, 0, 0})),
               std::invalid_argument);
}

// A page dithered with an 8 x 8 ordered matrix: the chosen template must reach the pattern's
// repeats and code the page well below the nominal one, and come back exactly.
TEST(Jbig2GenericRegion, ChoiceFindsADitheredPagesRepeats) {
  static const int kBayer[8][8] = {
      {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
      {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
      {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
      {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
  };
  Raster r{800, 600, {}};
  r.rows.assign(r.pitch() * r.height, 0);
  for (uint32_t y = 0; y < r.height; ++y) {
    for (uint32_t x = 0; x < r.width; ++x) {
      // A smooth shading, as a scanned photograph's.
      const double level = 32 + 31 * std::sin(x / 97.0) * std::cos(y / 71.0);
      if (kBayer[y % 8][x % 8] < level) {
        r.rows[y * r.pitch() + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  const RegionTemplate nominal = RegionTemplate::nominal(0);
  const size_t nominal_size = encode(r, GenericRegionEncoder::Path::fast, &nominal).size();
  const std::vector<uint8_t> chosen = encode(r);
  EXPECT_LT(chosen.size() * 10, nominal_size * 9) << chosen.size() << " against " << nominal_size;
  EXPECT_EQ(round_trip(r), "");
  EXPECT_EQ(chosen, encode(r, GenericRegionEncoder::Path::plain));
}

// A page with more rows than the coder holds while it chooses: the rows after those stream
// through the chosen template, and all come back.
TEST(Jbig2GenericRegion, RowsPastTheHeldOnesDecodeExactly) {
  const uint32_t width = 8 * GenericRegionEncoder::kSampleBytes / 200;
  const Raster r = random_raster(width, 230, 0.02, 0.3, 77);
  EXPECT_EQ(round_trip(r), "");
  EXPECT_EQ(encode(r), encode(r, GenericRegionEncoder::Path::plain));
}

TEST(Jbig2GenericRegion, RowsAreCountedAgainstTheHeight) {
  GenericRegionEncoder encoder;
  encoder.begin(10, 2, 0, 0);
  const uint8_t row[2] = {0xFF, 0xC0};
  std::vector<uint8_t> stream{1, 2, 3};
  EXPECT_TRUE(encoder.put(row));
  EXPECT_FALSE(encoder.finish(stream));  // one row short
  EXPECT_EQ(stream.size(), 3u);
  EXPECT_TRUE(encoder.put(row));
  EXPECT_FALSE(encoder.put(row));  // one too many
  EXPECT_TRUE(encoder.finish(stream));
  // Page information, then the generic region, no end-of-page segment: the stream ends with the
  // arithmetic code's marker.
  ASSERT_GT(stream.size(), 11u + 19 + 11 + 26);
  EXPECT_EQ(stream[4], 48);
  EXPECT_EQ(stream[11 + 19 + 4], 38);
  EXPECT_EQ(stream[stream.size() - 2], 0xFF);
  EXPECT_EQ(stream.back(), 0xAC);
}

}  // namespace
