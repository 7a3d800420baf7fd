// Size recovery: the sizes abic_probe finds are exactly those whose re-encoding gives back the
// code string, the true one among them and first wherever the data fits no other width; grey
// images are told from bi-level ones by their pixels; cut data fits nowhere.
#include <gtest/gtest.h>

#include <abic/abic.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/pages.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(const Bytes& raster, int32_t width, int32_t rows) {
  Bytes out(static_cast<size_t>(abic_encode_bound(width, rows)));
  int32_t len = static_cast<int32_t>(out.size());
  EXPECT_EQ(abic_encode(raster.data(), 1, width, rows, out.data(), &len), 0);
  out.resize(static_cast<size_t>(len));
  return out;
}

int32_t coded_rows(const abic_size& s) {
  return s.kind == ABIC_KIND_GREY ? 4 * s.height : s.height;
}

// True when decoding at this size and encoding the pixels again gives back the very bytes.
bool reencodes_same(const Bytes& code, const abic_size& s) {
  const int32_t rows = coded_rows(s);
  Bytes raster(static_cast<size_t>((s.width + 7) / 8) * static_cast<size_t>(rows));
  abic_decode_checked(code.data(), static_cast<int32_t>(code.size()), raster.data(), 1, s.width,
                      rows);
  return encode(raster, s.width, rows) == code;
}

std::vector<abic_size> probe(const Bytes& code, int32_t width, int32_t max_width, uint32_t flags,
                             int32_t threads = 0) {
  std::vector<abic_size> c(256);
  int32_t n = -1;
  EXPECT_EQ(abic_probe(code.data(), static_cast<int32_t>(code.size()), width, max_width,
                       ABIC_PROBE_DEFAULT_MAX_HEIGHT, flags, threads, c.data(),
                       static_cast<int32_t>(c.size()), &n),
            0);
  EXPECT_GE(n, 0);
  c.resize(static_cast<size_t>(std::min<int32_t>(n, 256)));
  return c;
}

std::string text(const abic_size& s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height) +
         (s.kind == ABIC_KIND_GREY ? " grey" : " bi-level");
}

bool same(const abic_size& a, const abic_size& b) {
  return a.width == b.width && a.height == b.height && a.kind == b.kind;
}

Bytes random_raster(std::mt19937& rng, int32_t width, int32_t height, uint32_t density) {
  const int32_t pitch = (width + 7) / 8;
  Bytes r(static_cast<size_t>(pitch) * static_cast<size_t>(height), 0);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      if (rng() % 100 < density) r[static_cast<size_t>(y * pitch + x / 8)] |= 0x80 >> (x % 8);
    }
  }
  return r;
}

// A 4-bit grey picture (values 0..15, one a byte) as its plane stack.
Bytes plane_stack(const std::vector<uint8_t>& values, int32_t width, int32_t height) {
  const int32_t grey_pitch = (4 * width + 7) / 8;
  Bytes grey(static_cast<size_t>(grey_pitch) * static_cast<size_t>(height), 0);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t v = values[static_cast<size_t>(y * width + x)];
      grey[static_cast<size_t>(y * grey_pitch + x / 2)] |=
          static_cast<uint8_t>(x % 2 == 0 ? v << 4 : v);
    }
  }
  Bytes stack(static_cast<size_t>((width + 7) / 8) * static_cast<size_t>(4 * height));
  gray4_to_bilevel(grey.data(), stack.data(), 1, width, height);
  return stack;
}

// Checks one code string of a known size: in the full list every size re-encodes to the same
// bytes and the true one is there; the search that stops at the first fit gives the list's
// first; the true size comes first unless the data is also the exact code of another size (other
// than the other reading of the true fit), which short code strings can be by chance.
void check_probe(const Bytes& code, const abic_size& truth, int32_t max_width,
                 const std::string& what) {
  const std::vector<abic_size> all = probe(code, 0, max_width, ABIC_PROBE_ALL);
  bool listed = false, other_fit = false;
  for (const abic_size& s : all) {
    EXPECT_TRUE(reencodes_same(code, s)) << what << ": " << text(s);
    listed = listed || same(s, truth);
    other_fit = other_fit || s.width != truth.width || coded_rows(s) != coded_rows(truth);
  }
  ASSERT_TRUE(listed) << what;
  const std::vector<abic_size> first = probe(code, 0, max_width, 0);
  ASSERT_FALSE(first.empty()) << what;
  EXPECT_TRUE(same(first[0], all[0])) << what << ": " << text(first[0]) << " vs " << text(all[0]);
  if (!other_fit) {
    EXPECT_TRUE(same(all[0], truth)) << what << ": " << text(all[0]);
    // The width alone: the same first candidate.
    const std::vector<abic_size> at = probe(code, truth.width, 0, 0);
    ASSERT_FALSE(at.empty()) << what;
    EXPECT_TRUE(same(at[0], truth)) << what << ": " << text(at[0]);
  }
}

TEST(Probe, CorpusPagesAndPhotoAreFoundWithTheirKind) {
  const std::string dir = ABIC_CORPUS_DIR;
  abic_pages::Image img;
  if (!abic_pages::read_pnm(dir + "/ccitt1.pbm", &img)) GTEST_SKIP() << "no corpus in " << dir;
  for (const char* name : {"ccitt1.pbm", "ccitt2.pbm", "ccitt3.pbm", "ccitt4.pbm", "ccitt5.pbm",
                           "ccitt6.pbm", "ccitt7.pbm", "ccitt8.pbm", "sandra.pgm"}) {
    ASSERT_TRUE(abic_pages::read_pnm(dir + "/" + name, &img)) << name;
    if (img.maxval == 1) {
      const Bytes code = encode(img.data, img.width, img.height);
      const std::vector<abic_size> c = probe(code, 0, ABIC_PROBE_DEFAULT_MAX_WIDTH, 0);
      ASSERT_FALSE(c.empty()) << name;
      EXPECT_TRUE(same(c[0], {img.width, img.height, ABIC_KIND_BILEVEL})) << name << text(c[0]);
      continue;
    }
    // The photo as 4-bit grey, and dithered to bi-level at its own size.
    std::vector<uint8_t> values(img.data.size());
    Bytes dithered(static_cast<size_t>((img.width + 7) / 8) * static_cast<size_t>(img.height));
    std::mt19937 rng(1);
    for (size_t i = 0; i < values.size(); ++i) {
      values[i] = static_cast<uint8_t>((img.data[i] * 15 + img.maxval / 2) / img.maxval);
      const int32_t x = static_cast<int32_t>(i) % img.width,
                    y = static_cast<int32_t>(i) / img.width;
      if (static_cast<int32_t>(rng() % static_cast<uint32_t>(img.maxval)) >= img.data[i]) {
        dithered[static_cast<size_t>(y * ((img.width + 7) / 8) + x / 8)] |= 0x80 >> (x % 8);
      }
    }
    check_probe(encode(plane_stack(values, img.width, img.height), img.width, 4 * img.height),
                {img.width, img.height, ABIC_KIND_GREY}, 600, std::string(name) + " grey");
    check_probe(encode(dithered, img.width, img.height), {img.width, img.height, ABIC_KIND_BILEVEL},
                600, std::string(name) + " dithered");
  }
}

TEST(Probe, RandomRastersOfManySizesAreFound) {
  std::mt19937 rng(21);
  for (int32_t width = 1; width <= 300; width += 1 + static_cast<int32_t>(rng() % 9)) {
    for (const uint32_t density : {2u, 30u, 50u, 96u}) {
      const int32_t height = 1 + static_cast<int32_t>(rng() % 60);
      const Bytes code = encode(random_raster(rng, width, height, density), width, height);
      check_probe(code, {width, height, ABIC_KIND_BILEVEL}, 320,
                  std::to_string(width) + "x" + std::to_string(height) + " density " +
                      std::to_string(density));
    }
  }
}

TEST(Probe, GreyPicturesComeFirstAsGrey) {
  std::mt19937 rng(4);
  const struct {
    int32_t width, height;
    int style;  // 0 ramp, 1 soft blobs with noise, 2 bands at an angle
  } cases[] = {{64, 16, 0}, {200, 50, 1}, {97, 33, 2}, {300, 12, 1}, {31, 40, 0}, {150, 90, 2}};
  for (const auto& k : cases) {
    std::vector<uint8_t> values(static_cast<size_t>(k.width * k.height));
    const double cx = k.width * 0.4, cy = k.height * 0.6;
    for (int32_t y = 0; y < k.height; ++y) {
      for (int32_t x = 0; x < k.width; ++x) {
        double v = 0;
        if (k.style == 0) v = 15.0 * x / (k.width - 1);
        if (k.style == 1) {
          const double d = std::sqrt((x - cx) * (x - cx) + 4 * (y - cy) * (y - cy));
          v = 15.0 * std::exp(-d / (k.width * 0.3)) + (rng() % 3) - 1.0;
        }
        if (k.style == 2) v = 7.5 + 7.5 * std::sin((x + 2 * y) * 0.08);
        values[static_cast<size_t>(y * k.width + x)] =
            static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 15L));
      }
    }
    const Bytes code = encode(plane_stack(values, k.width, k.height), k.width, 4 * k.height);
    check_probe(code, {k.width, k.height, ABIC_KIND_GREY}, 320,
                "grey " + std::to_string(k.width) + "x" + std::to_string(k.height));
    // Told to look for grey data only: the grey reading alone.
    const std::vector<abic_size> grey = probe(code, k.width, 0, ABIC_PROBE_GREY);
    ASSERT_EQ(grey.size(), 1u);
    EXPECT_TRUE(same(grey[0], {k.width, k.height, ABIC_KIND_GREY}));
  }
}

// The grey evidence counted pixel by pixel, as its definition reads: the word-at-a-time count
// must decide the same at every width, across word ends and whatever the pad bits hold.
int32_t look_grey_per_pixel(const Bytes& stack, int32_t width, int32_t grey_height) {
  const size_t pitch = static_cast<size_t>((width + 7) / 8);
  const auto bit = [&](int32_t plane, int32_t y, int32_t x) {
    const size_t at = (static_cast<size_t>(plane * grey_height + y)) * pitch;
    return (stack[at + static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1;
  };
  double loose = 0, expected = 0;
  for (int32_t k = 0; k < 2; ++k) {
    double edges = 0, tied = 0, ones = 0;
    for (int32_t y = 0; y < grey_height; ++y) {
      for (int32_t x = 1; x < width; ++x) {
        const bool step = bit(k, y, x) != bit(k, y, x - 1);
        const bool both = bit(k + 1, y, x) == 1 && bit(k + 1, y, x - 1) == 1;
        edges += step;
        tied += step && both;
        ones += both;
      }
    }
    loose += edges - tied;
    expected += edges * (1.0 - ones / (static_cast<double>(width - 1) * grey_height));
  }
  if (expected <= 0) return 0;
  return loose <= 0.6 * expected && expected - loose >= 4.0 * std::sqrt(expected) ? 1 : 0;
}

TEST(Probe, GreyEvidenceIsCountedAsPixelByPixel) {
  std::mt19937 rng(12);
  int grey = 0, not_grey = 0;
  for (const int32_t width : {2, 7, 8, 9, 63, 64, 65, 71, 127, 128, 129, 200, 333}) {
    for (const int32_t noise : {0, 1, 3, 6, 16}) {
      const int32_t height = 3 + static_cast<int32_t>(rng() % 20);
      std::vector<uint8_t> values(static_cast<size_t>(width * height));
      for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
          const double v = 7.5 + 7.5 * std::sin((x + 3 * y) * 0.11) +
                           static_cast<double>(static_cast<int32_t>(rng() % 33) - 16) * noise / 16;
          values[static_cast<size_t>(y * width + x)] =
              static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 15L));
        }
      }
      Bytes stack = plane_stack(values, width, height);
      // Pad bits set: they are no pixels.
      if (width % 8 != 0) {
        for (size_t r = 0; r < stack.size(); r += static_cast<size_t>((width + 7) / 8)) {
          stack[r + static_cast<size_t>(width / 8)] |= static_cast<uint8_t>(0xFFu >> (width % 8));
        }
      }
      const int32_t want = look_grey_per_pixel(stack, width, height);
      EXPECT_EQ(abic_planes_look_grey(stack.data(), width, height), want)
          << width << "x" << height << " noise " << noise;
      (want != 0 ? grey : not_grey) += 1;
    }
  }
  // The cases reach both answers.
  EXPECT_GT(grey, 0);
  EXPECT_GT(not_grey, 0);
}

TEST(Probe, DocumentSlicesStayBiLevel) {
  // A page-like raster of 4 x H rows: both readings fit, the bi-level one first.
  const Bytes code = encode(abic_pages::page_like(640, 480, 3), 640, 480);
  const std::vector<abic_size> c = probe(code, 640, 0, 0);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_TRUE(same(c[0], {640, 480, ABIC_KIND_BILEVEL}));
  EXPECT_TRUE(same(c[1], {640, 120, ABIC_KIND_GREY}));
}

TEST(Probe, CutCodeStringsFitNowhere) {
  std::mt19937 rng(8);
  const Bytes whole = encode(abic_pages::page_like(400, 300, 5), 400, 300);
  const Bytes noise = encode(random_raster(rng, 333, 97, 50), 333, 97);
  for (const Bytes* code : {&whole, &noise}) {
    for (const size_t cut : {size_t{1}, size_t{2}, code->size() / 2, code->size() - 1}) {
      const Bytes part(code->begin(), code->begin() + static_cast<ptrdiff_t>(code->size() - cut));
      EXPECT_TRUE(probe(part, 0, 2600, ABIC_PROBE_ALL).empty()) << "cut " << cut;
    }
  }
}

TEST(Probe, EveryHeightThatFitsIsListedAtNarrowWidths) {
  // At width 1 a column can end exactly at several row counts: every one listed re-encodes to
  // the same bytes, and without ABIC_PROBE_ALL only the first height is listed.
  std::mt19937 rng(6);
  bool several = false;
  for (int32_t height = 20; height < 60; ++height) {
    const Bytes code = encode(random_raster(rng, 1, height, 96), 1, height);
    const std::vector<abic_size> all = probe(code, 1, 0, ABIC_PROBE_ALL);
    int heights = 0;
    for (const abic_size& s : all) {
      EXPECT_TRUE(reencodes_same(code, s)) << text(s);
      if (s.kind == ABIC_KIND_BILEVEL) ++heights;
    }
    several = several || heights > 1;
    const std::vector<abic_size> first = probe(code, 1, 0, 0);
    ASSERT_FALSE(first.empty());
    for (const abic_size& s : first) EXPECT_EQ(coded_rows(s), coded_rows(all[0])) << text(s);
  }
  EXPECT_TRUE(several);
}

TEST(Probe, ResultsDoNotDependOnTheThreadCount) {
  std::mt19937 rng(2);
  const Bytes code = encode(random_raster(rng, 123, 45, 40), 123, 45);
  for (const uint32_t flags : {0u, ABIC_PROBE_ALL}) {
    const std::vector<abic_size> one = probe(code, 0, 700, flags, 1);
    for (const int32_t threads : {2, 7, 0}) {
      const std::vector<abic_size> many = probe(code, 0, 700, flags, threads);
      ASSERT_EQ(many.size(), one.size());
      for (size_t i = 0; i < one.size(); ++i) EXPECT_TRUE(same(many[i], one[i]));
    }
  }
}

TEST(Probe, RowLimitAndCapacity) {
  const Bytes raster(static_cast<size_t>(13) * 50, 0x5A);
  const Bytes code = encode(raster, 100, 50);
  std::vector<abic_size> c(1);
  int32_t n = 0;
  // Under the row limit the height is not reached: no fit.
  EXPECT_EQ(
      abic_probe(code.data(), static_cast<int32_t>(code.size()), 100, 0, 49, 0, 1, c.data(), 1, &n),
      0);
  EXPECT_EQ(n, 0);
  // A capacity of 0 still counts the candidates.
  EXPECT_EQ(
      abic_probe(code.data(), static_cast<int32_t>(code.size()), 100, 0, 50, 0, 1, nullptr, 0, &n),
      0);
  EXPECT_EQ(n, 1);
}

TEST(Probe, ImpossibleArgumentsAreRefused) {
  const uint8_t data[2] = {0xFF, 0x7F};
  abic_size c[2];
  int32_t n = 7;
  const struct {
    const uint8_t* data;
    int32_t length, width, max_width, max_height;
    uint32_t flags;
    int32_t threads;
    abic_size* out;
    int32_t capacity;
  } cases[] = {
      {nullptr, 2, 8, 0, 10, 0, 1, c, 2},
      {data, -1, 8, 0, 10, 0, 1, c, 2},
      {data, 2, -1, 0, 10, 0, 1, c, 2},
      {data, 2, 0, 0, 10, 0, 1, c, 2},
      {data, 2, 0, INT32_MAX, 10, 0, 1, c, 2},
      {data, 2, 8, 0, 0, 0, 1, c, 2},
      {data, 2, 8, 0, ABIC_PROBE_MAX_ROWS + 1, 0, 1, c, 2},
      {data, 2, 8, 0, 10, 4u, 1, c, 2},
      {data, 2, 8, 0, 10, 0, -1, c, 2},
      {data, 2, 8, 0, 10, 0, 1, nullptr, 2},
      {data, 2, 8, 0, 10, 0, 1, c, -1},
  };
  for (const auto& k : cases) {
    n = 7;
    EXPECT_EQ(abic_probe(k.data, k.length, k.width, k.max_width, k.max_height, k.flags, k.threads,
                         k.out, k.capacity, &n),
              ABIC_ERR_ARGUMENT);
    EXPECT_EQ(n, 0);
  }
  EXPECT_EQ(abic_probe(data, 2, 8, 0, 10, 0, 1, c, 2, nullptr), ABIC_ERR_ARGUMENT);
}

}  // namespace
