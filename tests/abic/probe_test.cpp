// Size recovery: the sizes abic_probe finds are exactly those whose re-encoding gives back the
// code string, the true one among them and first wherever the data fits no other width; grey
// images are told from bi-level ones by their pixels; cut data fits nowhere.
#include <gtest/gtest.h>

#include <abic/abic.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "abic/fit_kind.h"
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

TEST(Probe, NarrowWidthsAreProvenFromTheirOwnRows) {
  // One thread takes the widths below 16 after the wide ones, on the rows it used for them: the
  // proof of a narrow fit must read that width's own decode, whatever a wider one left there.
  std::mt19937 rng(9);
  for (int32_t n = 0; n < 40; ++n) {
    const int32_t width = 1 + n % 2, height = 2 + n / 2;
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const Bytes code = encode(random_raster(rng, width, height, 96), width, height);
    const std::vector<abic_size> all = probe(code, 0, 16, ABIC_PROBE_ALL, 1);
    const std::vector<abic_size> first = probe(code, 0, 16, 0, 1);
    // (The code string of a few pixels may be zero bytes only, which fits nothing.)
    ASSERT_EQ(first.empty(), all.empty());
    if (all.empty()) continue;
    EXPECT_TRUE(same(first[0], all[0])) << text(first[0]) << " vs " << text(all[0]);
    EXPECT_TRUE(reencodes_same(code, first[0])) << text(first[0]);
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

// abic_probe_sizes with the given options; the candidates (at most 64) and the result.
struct Probed {
  std::vector<abic_candidate> c;
  abic_probe_result r{};
};

Probed probe_sizes(const Bytes& code, abic_probe_options o) {
  Probed p;
  p.c.resize(64);
  EXPECT_EQ(abic_probe_sizes(code.data(), static_cast<int32_t>(code.size()), &o, p.c.data(),
                             static_cast<int32_t>(p.c.size()), &p.r),
            0);
  p.c.resize(static_cast<size_t>(std::min<int32_t>(p.r.count, 64)));
  return p;
}

abic_probe_options options(int32_t width = 0, int32_t max_width = 0, uint32_t flags = 0,
                           double effort = 0, int32_t threads = 0) {
  abic_probe_options o{};
  o.width = width;
  o.max_width = max_width;
  o.flags = flags;
  o.effort = effort;
  o.threads = threads;
  return o;
}

std::string text(const abic_candidate& c) {
  return text(abic_size{c.width, c.height, c.kind});
}

Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

const std::string kFixtures = ABIC_SOURCE_DIR "/tests/abic/fixtures/";

// Pages of real producers, kept small (tests/abic/fixtures/README.md): each is found first with
// its size and kind at the default budget, proven, with no tie, and its fit's grey test says
// what the pixels are where the rows allow a grey reading.
TEST(ProbeSizes, ProducerFixturesAreFoundFirstWithTheirKind) {
  const struct {
    const char* file;
    int32_t width, height, kind;
    int32_t grey;  // the grey test of the fit
  } cases[] = {
      {"gsgrey-297x420-grey.abic", 297, 420, ABIC_KIND_GREY, ABIC_GREY_YES},
      {"photo-333x250-grey.abic", 333, 250, ABIC_KIND_GREY, ABIC_GREY_YES},
      {"photo-200x160-grey.abic", 200, 160, ABIC_KIND_GREY, ABIC_GREY_YES},
      {"fromcolour-333x250-grey.abic", 333, 250, ABIC_KIND_GREY, ABIC_GREY_YES},
      {"gs-413x583-bilevel.abic", 413, 583, ABIC_KIND_BILEVEL, ABIC_GREY_NONE},
      {"halftone-333x250-bilevel.abic", 333, 250, ABIC_KIND_BILEVEL, ABIC_GREY_NONE},
      {"ordered-333x250-bilevel.abic", 333, 250, ABIC_KIND_BILEVEL, ABIC_GREY_NONE},
      {"dither-200x160-bilevel.abic", 200, 160, ABIC_KIND_BILEVEL, ABIC_GREY_NO},
  };
  for (const auto& k : cases) {
    const Bytes code = read_file(kFixtures + k.file);
    ASSERT_FALSE(code.empty()) << k.file;
    const Probed p = probe_sizes(code, options());
    ASSERT_GT(p.r.count, 0) << k.file;
    EXPECT_TRUE(
        same(abic_size{p.c[0].width, p.c[0].height, p.c[0].kind}, {k.width, k.height, k.kind}))
        << k.file << ": " << text(p.c[0]);
    EXPECT_EQ(p.c[0].proven, 1) << k.file;
    EXPECT_EQ(p.c[0].padding, 0) << k.file;
    EXPECT_EQ(p.c[0].grey, k.grey) << k.file;
    EXPECT_EQ(p.r.tie, 0) << k.file;
    EXPECT_EQ(p.r.budget_exhausted, 0) << k.file;
    // The width alone: the same first candidate, and every candidate re-encodes to the data.
    const Probed at = probe_sizes(code, options(k.width, 0, ABIC_PROBE_ALL));
    ASSERT_GT(at.r.count, 0) << k.file;
    EXPECT_TRUE(
        same(abic_size{at.c[0].width, at.c[0].height, at.c[0].kind}, {k.width, k.height, k.kind}))
        << k.file;
    for (const abic_candidate& c : at.c) {
      EXPECT_TRUE(reencodes_same(code, {c.width, c.height, c.kind})) << k.file << text(c);
    }
  }
}

// The grey test's three outcomes from its measures, on the planes of pictures, of rendered
// documents and of the parts of bi-level pages (the tables of thresholds are in probe.h).
TEST(ProbeSizes, GreyTestTellsPicturesAndDocumentsFromPageParts) {
  const auto stack_of = [](const std::vector<uint8_t>& values, int32_t w, int32_t h) {
    return plane_stack(values, w, h);
  };
  std::mt19937 rng(31);
  const int32_t w = 240, h = 120;
  // A rendered grey document: white (15) page, black strokes with a grey edge of one pixel.
  std::vector<uint8_t> doc(static_cast<size_t>(w * h), 15);
  const Bytes marks = abic_pages::page_like(w, h, 4);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const auto ink = [&](int32_t xx, int32_t yy) {
        if (xx < 0 || yy < 0 || xx >= w || yy >= h) return false;
        return ((marks[static_cast<size_t>(yy * ((w + 7) / 8) + xx / 8)] >> (7 - xx % 8)) & 1) != 0;
      };
      if (ink(x, y)) {
        doc[static_cast<size_t>(y * w + x)] = 0;
      } else if (ink(x - 1, y) || ink(x + 1, y) || ink(x, y - 1) || ink(x, y + 1)) {
        doc[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(5 + rng() % 8);
      }
    }
  }
  // A noisy photograph: a smooth field with a little noise.
  std::vector<uint8_t> photo(static_cast<size_t>(w * h));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const double v = 7.5 + 6 * std::sin(x * 0.05) * std::cos(y * 0.07) +
                       static_cast<double>(static_cast<int32_t>(rng() % 3) - 1);
      photo[static_cast<size_t>(y * w + x)] =
          static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 15L));
    }
  }
  const struct {
    const char* what;
    Bytes stack;
    int32_t want;
  } cases[] = {
      {"rendered grey document", stack_of(doc, w, h), ABIC_GREY_YES},
      {"photograph", stack_of(photo, w, h), ABIC_GREY_YES},
      {"text page in four parts", abic_pages::page_like(w, 4 * h, 9), ABIC_GREY_NO},
      {"random page in four parts", random_raster(rng, w, 4 * h, 50), ABIC_GREY_NO},
  };
  for (const auto& k : cases) {
    abic_grey_stats st{};
    EXPECT_EQ(abic_grey_test(k.stack.data(), w, h, &st), k.want)
        << k.what << ": T " << st.tie_ratio << " (offset " << st.tie_ratio_offset << ") L "
        << st.edge_lift << " (offset " << st.edge_lift_offset << ")";
    EXPECT_EQ(st.outcome, k.want) << k.what;
  }
  // A black-and-white grey page (levels 0 and 15 only) has empty lower planes.
  std::vector<uint8_t> two(doc);
  for (uint8_t& v : two) v = v == 15 ? 15 : 0;
  abic_grey_stats st{};
  EXPECT_EQ(abic_grey_test(stack_of(two, w, h).data(), w, h, &st), ABIC_GREY_YES);
  EXPECT_EQ(st.two_level, 1);
}

TEST(ProbeSizes, FalseExactEndFitIsDroppedByTheProof) {
  // A 28 x 10 raster's code string that also ends exactly at 3 x 73.
  const Bytes code = read_file(kFixtures + "false-fit-28x10-bilevel.abic");
  ASSERT_EQ(code.size(), 29u);
  const int32_t len = static_cast<int32_t>(code.size());
  int32_t h = 0;
  ASSERT_EQ(abic_probe_height(code.data(), len, 3, &h), 0);
  EXPECT_EQ(h, 73);
  int32_t padding = -1;
  EXPECT_EQ(abic_prove_size(code.data(), len, 3, 73, &padding), ABIC_ERR_TRAILING_DATA);
  EXPECT_EQ(padding, 0);
  EXPECT_EQ(abic_prove_size(code.data(), len, 28, 10, &padding), 0);
  // At width 3 the fit is dropped (and listed as such when asked), and no other is proven.
  const Probed at = probe_sizes(code, options(3));
  EXPECT_EQ(at.r.count, 0);
  EXPECT_GE(at.r.rejected, 1);
  const Probed listed = probe_sizes(code, options(3, 0, ABIC_PROBE_LIST_REJECTED));
  ASSERT_GE(listed.r.count, 1);
  EXPECT_EQ(listed.c[0].proven, 0);
  EXPECT_EQ(listed.c[0].width, 3);
  EXPECT_EQ(listed.c[0].height, 73);
  // A search lists the true size among proven ones only; the older entry point drops it too.
  const Probed all = probe_sizes(code, options(0, 64, ABIC_PROBE_ALL));
  bool truth = false;
  for (const abic_candidate& c : all.c) {
    EXPECT_EQ(c.proven, 1);
    EXPECT_FALSE(c.width == 3 && c.height == 73);
    truth = truth || (c.width == 28 && c.height == 10 && c.kind == ABIC_KIND_BILEVEL);
  }
  EXPECT_TRUE(truth);
  for (const abic_size& s : probe(code, 3, 0, ABIC_PROBE_ALL)) EXPECT_FALSE(s.height == 73);
}

TEST(ProbeSizes, ZeroPaddingIsToldAndZeroBytesFitNothing) {
  const Bytes code = encode(abic_pages::page_like(400, 300, 5), 400, 300);
  ASSERT_NE(code.back(), 0);
  for (const size_t pad : {size_t{1}, size_t{100}, size_t{5000}}) {
    Bytes data = code;
    data.resize(code.size() + pad, 0);
    const Probed p = probe_sizes(data, options(0, 600));
    ASSERT_GT(p.r.count, 0) << pad;
    EXPECT_TRUE(
        same(abic_size{p.c[0].width, p.c[0].height, p.c[0].kind}, {400, 300, ABIC_KIND_BILEVEL}))
        << pad << ": " << text(p.c[0]);
    EXPECT_EQ(p.c[0].padding, static_cast<int32_t>(pad));
    EXPECT_EQ(p.c[0].proven, 1);
    int32_t padding = -1;
    EXPECT_EQ(abic_prove_size(data.data(), static_cast<int32_t>(data.size()), 400, 300, &padding),
              0);
    EXPECT_EQ(padding, static_cast<int32_t>(pad));
    // Padding ends at the last byte: a nonzero byte after the zeros is no padding.
    data.push_back(1);
    EXPECT_EQ(abic_prove_size(data.data(), static_cast<int32_t>(data.size()), 400, 300, &padding),
              ABIC_ERR_TRAILING_DATA);
    // The older entry point takes the data as the whole code string.
    data.pop_back();
    EXPECT_TRUE(probe(data, 400, 0, 0).empty()) << pad;
  }
  for (const size_t n : {size_t{1}, size_t{2}, size_t{100}, size_t{15000}}) {
    const Bytes zeros(n, 0);
    const Probed p = probe_sizes(zeros, options());
    EXPECT_EQ(p.r.count, 0) << n;
    int32_t padding = -1;
    EXPECT_NE(abic_prove_size(zeros.data(), static_cast<int32_t>(n), 18, 4, &padding), 0) << n;
  }
}

TEST(ProbeSizes, TiesAreToldWhenTheFirstIsNotClearlyAhead) {
  // An all-white image: every size of as many pixels gives the same bytes.
  const Bytes white(static_cast<size_t>(8 * 60), 0);
  const Bytes blank = encode(white, 64, 60);
  const Probed b = probe_sizes(blank, options(64));
  ASSERT_GT(b.r.count, 0);
  EXPECT_EQ(b.r.tie, 1);
  EXPECT_EQ(b.c[0].proven, 1);
  // The same pixels at another width are proven too.
  EXPECT_FALSE(probe(blank, 32, 0, 0).empty());
  // A page-like image: clearly itself.
  const Bytes page = encode(abic_pages::page_like(300, 203, 2), 300, 203);
  EXPECT_EQ(probe_sizes(page, options(0, 600)).r.tie, 0);
  // Too little evidence for either reading: a dark first quarter over a few marks.
  Bytes few(static_cast<size_t>(5 * 40), 0);
  for (size_t i = 0; i < 5 * 10; ++i) few[i] = 0xFF;
  few[5 * 20 + 2] = 0x18;
  few[5 * 33 + 1] = 0x40;
  const Bytes unsure = encode(few, 40, 40);
  abic_grey_stats st{};
  ASSERT_EQ(abic_grey_test(few.data(), 40, 10, &st), ABIC_GREY_UNSURE);
  const Probed u = probe_sizes(unsure, options(40));
  ASSERT_EQ(u.r.count, 2);
  EXPECT_EQ(u.r.tie, 1);
  EXPECT_EQ(u.c[0].grey, ABIC_GREY_UNSURE);
  // Told the data is grey, the grey reading alone, no tie.
  const Probed g = probe_sizes(unsure, options(40, 0, ABIC_PROBE_GREY));
  ASSERT_EQ(g.r.count, 1);
  EXPECT_EQ(g.c[0].kind, ABIC_KIND_GREY);
  EXPECT_EQ(g.r.tie, 0);
  // Short code strings that several widths fit, all listed: a tie whenever another proven size
  // scores within the margin of the first.
  std::mt19937 rng(17);
  int several = 0;
  for (int t = 0; t < 200 && several < 5; ++t) {
    const int32_t width = 3 + static_cast<int32_t>(rng() % 6);
    const int32_t height = 2 + static_cast<int32_t>(rng() % 5);
    const Bytes code = encode(random_raster(rng, width, height, 50), width, height);
    const Probed p = probe_sizes(code, options(0, 40, ABIC_PROBE_ALL, 0, 1));
    bool close = false;
    for (size_t i = 1; i < p.c.size(); ++i) {
      const bool other = p.c[i].width != p.c[0].width ||
                         coded_rows({p.c[i].width, p.c[i].height, p.c[i].kind}) !=
                             coded_rows({p.c[0].width, p.c[0].height, p.c[0].kind});
      close = close || (other && p.c[i].score < p.c[0].score + 0.1);
    }
    if (!close) continue;
    ++several;
    EXPECT_EQ(p.r.tie, 1) << width << "x" << height;
  }
  EXPECT_GT(several, 0);
}

TEST(ProbeSizes, BudgetBoundsTheSearchWhateverTheThreads) {
  std::mt19937 rng(5);
  Bytes noise(20000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  const double effort = 0.002;
  const Probed one = probe_sizes(noise, options(0, 0, 0, effort, 1));
  EXPECT_EQ(one.r.count, 0);
  EXPECT_EQ(one.r.budget_exhausted, 1);
  EXPECT_EQ(one.r.budget, abic_probe_budget(20000, effort));
  EXPECT_GE(one.r.work, one.r.budget);
  EXPECT_GT(one.r.widths_tried, 0);
  EXPECT_LT(one.r.widths_tried, one.r.widths_in_search);
  for (const int32_t threads : {3, 0}) {
    const Probed many = probe_sizes(noise, options(0, 0, 0, effort, threads));
    EXPECT_EQ(many.r.widths_tried, one.r.widths_tried) << threads;
    EXPECT_EQ(many.r.work, one.r.work) << threads;
  }
  // More effort, more widths.
  const Probed more = probe_sizes(noise, options(0, 0, 0, 4 * effort));
  EXPECT_GT(more.r.widths_tried, one.r.widths_tried);
  // The budget grows with the length alone.
  EXPECT_LT(abic_probe_budget(1000, 1), abic_probe_budget(2000, 1));
  EXPECT_EQ(abic_probe_budget(1000, 0), abic_probe_budget(1000, 1));
  EXPECT_EQ(abic_probe_budget(1000, 3), 3 * abic_probe_budget(1000, 1));
  // A fax page with its last byte cut fits nothing within the default budget.
  const std::string dir = ABIC_CORPUS_DIR;
  abic_pages::Image img;
  if (abic_pages::read_pnm(dir + "/ccitt1.pbm", &img)) {
    Bytes cut = encode(img.data, img.width, img.height);
    cut.pop_back();
    const Probed p = probe_sizes(cut, options());
    EXPECT_EQ(p.r.count, 0);
  }
}

TEST(ProbeSizes, APageAfterWrongWidthsIsFoundAlikeOnAnyThreads) {
  // Pages at common widths after the first, and one at an odd width after a thousand wrong
  // ones: on several threads a width that decodes long leads and the widths after it that had
  // started are stopped, to be decoded again when it is not the page's; what was found, tried and
  // spent is what one thread finds, tries and spends.
  for (const int32_t width : {2479, 1653, 2550, 1203}) {
    SCOPED_TRACE(width);
    const int32_t height = 700;
    const Bytes code = encode(abic_pages::page_like(width, height, 3), width, height);
    const Probed one = probe_sizes(code, options(0, 0, 0, 0, 1));
    ASSERT_GT(one.r.count, 0);
    EXPECT_EQ(one.c[0].width, width);
    EXPECT_EQ(one.c[0].height, height);
    EXPECT_EQ(one.c[0].kind, ABIC_KIND_BILEVEL);
    EXPECT_GT(one.r.widths_tried, 1);
    for (const int32_t threads : {2, 7, 0}) {
      const Probed many = probe_sizes(code, options(0, 0, 0, 0, threads));
      ASSERT_EQ(many.r.count, one.r.count) << threads;
      for (int32_t i = 0; i < one.r.count; ++i) {
        EXPECT_EQ(text(many.c[static_cast<size_t>(i)]), text(one.c[static_cast<size_t>(i)]));
      }
      EXPECT_EQ(many.r.widths_tried, one.r.widths_tried) << threads;
      EXPECT_EQ(many.r.work, one.r.work) << threads;
      EXPECT_EQ(many.r.tie, one.r.tie) << threads;
      EXPECT_EQ(many.r.rejected, one.r.rejected) << threads;
    }
  }
}

TEST(ProbeSizes, ProgressTellsTheShareOfTheBudgetSpent) {
  std::mt19937 rng(6);
  Bytes noise(20000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  const double effort = 0.002;
  struct Seen {
    std::vector<int64_t> work;
    int64_t budget = 0;
  };
  const auto hook = [](void* user, int64_t work, int64_t budget) {
    Seen* seen = static_cast<Seen*>(user);
    seen->work.push_back(work);
    seen->budget = budget;
  };
  for (const int32_t threads : {1, 0}) {
    SCOPED_TRACE(threads);
    const Probed plain = probe_sizes(noise, options(0, 0, 0, effort, threads));
    Seen seen;
    const abic_probe_options o = options(0, 0, 0, effort, threads);
    abic_candidate c[4];
    abic_probe_result r{};
    ASSERT_EQ(abic_probe_sizes_progress(noise.data(), static_cast<int32_t>(noise.size()), &o, c, 4,
                                        &r, hook, &seen),
              0);
    EXPECT_EQ(r.count, plain.r.count);
    EXPECT_EQ(r.widths_tried, plain.r.widths_tried);
    EXPECT_EQ(seen.budget, r.budget);
    ASSERT_FALSE(seen.work.empty());
    EXPECT_TRUE(std::is_sorted(seen.work.begin(), seen.work.end()));
    EXPECT_GT(seen.work.front(), 0);
    // Every width decoded is told; on one thread those are the widths tried.
    if (threads == 1) {
      EXPECT_EQ(seen.work.size(), static_cast<size_t>(r.widths_tried));
      EXPECT_EQ(seen.work.back(), r.work);
    } else {
      EXPECT_GE(seen.work.back(), r.work);
    }
  }
}

TEST(ProbeSizes, RendererWidthsAreTriedBeforeTheFullSearch) {
  // A4 at 100, 200, 300 and 600 dpi as ghostscript makes it from 595 points, Letter at 150, B4
  // (709 points) at 300 dpi and the fax widths: found among the first widths tried, long before
  // an odd width of the same size.
  for (const int32_t width : {826, 1653, 2479, 4958, 1275, 2954, 1728, 2048, 2432}) {
    const Bytes code = encode(abic_pages::page_like(width, 40, 3), width, 40);
    const Probed p = probe_sizes(code, options());
    ASSERT_GT(p.r.count, 0) << width;
    EXPECT_EQ(p.c[0].width, width);
    EXPECT_LT(p.r.widths_tried, 400) << width;
  }
  const Bytes odd = encode(abic_pages::page_like(1001, 40, 3), 1001, 40);
  const Probed p = probe_sizes(odd, options());
  ASSERT_GT(p.r.count, 0);
  EXPECT_EQ(p.c[0].width, 1001);
  EXPECT_GT(p.r.widths_tried, 400);
}

TEST(ProbeSizes, ImpossibleArgumentsAreRefused) {
  const uint8_t data[2] = {0xFF, 0x7F};
  abic_candidate c[2];
  abic_probe_result r{};
  const auto with = [](auto change) {
    abic_probe_options o{};
    change(o);
    return o;
  };
  const abic_probe_options bad[] = {
      with([](abic_probe_options& o) { o.width = -1; }),
      with([](abic_probe_options& o) { o.width = INT32_MAX; }),
      with([](abic_probe_options& o) { o.max_width = -1; }),
      with([](abic_probe_options& o) { o.max_height = -1; }),
      with([](abic_probe_options& o) { o.max_height = ABIC_PROBE_MAX_ROWS + 1; }),
      with([](abic_probe_options& o) { o.flags = 8u; }),
      with([](abic_probe_options& o) { o.threads = -1; }),
      with([](abic_probe_options& o) { o.effort = -1; }),
      with([](abic_probe_options& o) { o.effort = ABIC_PROBE_MAX_EFFORT * 2; }),
      with([](abic_probe_options& o) { o.effort = std::nan(""); }),
  };
  for (const abic_probe_options& o : bad) {
    r.count = 7;
    EXPECT_EQ(abic_probe_sizes(data, 2, &o, c, 2, &r), ABIC_ERR_ARGUMENT);
    EXPECT_EQ(r.count, 0);
  }
  const abic_probe_options ok{};
  EXPECT_EQ(abic_probe_sizes(nullptr, 2, &ok, c, 2, &r), ABIC_ERR_ARGUMENT);
  EXPECT_EQ(abic_probe_sizes(data, -1, &ok, c, 2, &r), ABIC_ERR_ARGUMENT);
  EXPECT_EQ(abic_probe_sizes(data, 2, nullptr, c, 2, &r), ABIC_ERR_ARGUMENT);
  EXPECT_EQ(abic_probe_sizes(data, 2, &ok, nullptr, 2, &r), ABIC_ERR_ARGUMENT);
  EXPECT_EQ(abic_probe_sizes(data, 2, &ok, c, -1, &r), ABIC_ERR_ARGUMENT);
  EXPECT_EQ(abic_probe_sizes(data, 2, &ok, c, 2, nullptr), ABIC_ERR_ARGUMENT);
  int32_t padding = 9;
  EXPECT_EQ(abic_prove_size(data, 2, 0, 8, &padding), ABIC_ERR_ARGUMENT);
  EXPECT_EQ(padding, 0);
  EXPECT_EQ(abic_prove_size(data, 2, 8, 0, &padding), ABIC_ERR_ARGUMENT);
  EXPECT_EQ(abic_prove_size(data, 2, INT32_MAX, 8, &padding), ABIC_ERR_ARGUMENT);
  EXPECT_EQ(abic_prove_size(nullptr, 2, 8, 8, &padding), ABIC_ERR_ARGUMENT);
  EXPECT_EQ(abic_prove_size(data, 2, 8, 8, nullptr), ABIC_ERR_ARGUMENT);
  // More pixels than two bytes can decode to: cut short without decoding.
  EXPECT_EQ(abic_prove_size(data, 2, 100000, 100000, &padding), ABIC_ERR_TRUNCATED);
  EXPECT_EQ(abic_probe_budget(-1, 1), -1);
  EXPECT_EQ(abic_probe_budget(10, -1), -1);
  EXPECT_EQ(abic_probe_budget(10, std::nan("")), -1);
  EXPECT_EQ(abic_grey_test(nullptr, 8, 2, nullptr), ABIC_GREY_UNSURE);
  EXPECT_EQ(abic_grey_test(data, 1, 2, nullptr), ABIC_GREY_UNSURE);
}

}  // namespace

namespace {

// The kind of a fit: the paper-height evidence decides where the grey test is unsure, a conflict
// between the two is a tie, and without evidence the test decides (unsure: a tie).
TEST(ProbeKind, PaperHeightEvidenceDecidesWhereTheGreyTestIsUnsure) {
  const struct {
    int32_t width, rows, grey, want;
    const char* what;
  } cases[] = {
      // A4 at 200 dpi (1653 x 2339) as grey: its bi-level reading 1653 x 9356 is no paper.
      {1653, 4 * 2339, ABIC_GREY_UNSURE, ABIC_KIND_GREY, "grey A4 200 dpi, test unsure"},
      {1653, 4 * 2339, ABIC_GREY_YES, ABIC_KIND_GREY, "grey A4 200 dpi, test grey"},
      {1653, 4 * 2339, ABIC_GREY_NO, abic::kKindUnknown, "grey A4 200 dpi, test bi-level"},
      // Ghostscript's A4 at 300 dpi from whole points, and a 1200 dpi Letter page.
      {2479, 4 * 3508, ABIC_GREY_UNSURE, ABIC_KIND_GREY, "grey A4 300 dpi"},
      {2479, 3508, ABIC_GREY_UNSURE, ABIC_KIND_BILEVEL, "bi-level A4 300 dpi"},
      {2479, 3508, ABIC_GREY_YES, abic::kKindUnknown, "bi-level A4 300 dpi, test grey"},
      {10200, 13200, ABIC_GREY_UNSURE, ABIC_KIND_BILEVEL, "bi-level Letter 1200 dpi"},
      // A page a pixel off its paper's size is still that paper.
      {1654, 4 * 2340, ABIC_GREY_UNSURE, ABIC_KIND_GREY, "grey A4 200 dpi, a pixel more"},
      // No paper either way: the grey test alone.
      {1000, 4 * 1414, ABIC_GREY_YES, ABIC_KIND_GREY, "no paper, test grey"},
      {1000, 4 * 1414, ABIC_GREY_NO, ABIC_KIND_BILEVEL, "no paper, test bi-level"},
      {1000, 4 * 1414, ABIC_GREY_UNSURE, abic::kKindUnknown, "no paper, test unsure"},
      {64, 4 * 64, ABIC_GREY_UNSURE, abic::kKindUnknown, "64 x 64 gradient"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(abic::fit_kind(k.width, k.rows, k.grey), k.want) << k.what;
  }
}

}  // namespace
