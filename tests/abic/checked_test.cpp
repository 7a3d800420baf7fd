// The checked decode and the height probe: how a code string ended, told by the decoder's state
// after the last row, must be exactly "re-encoding the decoded raster gives back these bytes".
// Every build of the fast decoder is held to the per-pixel one, pixel for pixel and result for
// result, on exact, cut and over-long data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <abic/coder.h>
#include <abic/common.h>
#include <abic/convert.h>
#include "abic/image_coders.h"
#include "bench/pages.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(const Bytes& raster, int32_t align, int32_t width, int32_t height) {
  Bytes out(static_cast<size_t>(abic_encode_bound(width, height)));
  int32_t len = static_cast<int32_t>(out.size());
  EXPECT_EQ(abic_encode(raster.data(), align, width, height, out.data(), &len), 0);
  out.resize(static_cast<size_t>(len));
  return out;
}

struct Checked {
  int32_t rc;
  Bytes raster;
};

// The per-pixel oracle and every build of the fast decoder the processor runs; they must agree.
Checked checked(const Bytes& code, int32_t align, int32_t width, int32_t height) {
  const size_t size = static_cast<size_t>(byte_pitch(width, align)) * static_cast<size_t>(height);
  Checked plain{0, Bytes(size)};
  plain.rc = abic::decode_checked_plain(code.data(), static_cast<int32_t>(code.size()),
                                        plain.raster.data(), align, width, height);
  std::vector<bool> builds{false};
  if (abic::fast_bmi_in_use()) builds.push_back(true);
  for (const bool bmi : builds) {
    Checked fast{0, Bytes(size)};
    fast.rc = abic::decode_checked_fast(bmi, code.data(), static_cast<int32_t>(code.size()),
                                        fast.raster.data(), align, width, height);
    EXPECT_EQ(fast.rc, plain.rc) << "bmi " << bmi << " width " << width << " height " << height;
    EXPECT_TRUE(fast.raster == plain.raster)
        << "bmi " << bmi << " width " << width << " height " << height;
  }
  Checked pub{0, Bytes(size)};
  pub.rc = abic_decode_checked(code.data(), static_cast<int32_t>(code.size()), pub.raster.data(),
                               align, width, height);
  EXPECT_EQ(pub.rc, plain.rc);
  return plain;
}

// Checks every candidate height of one code string against the re-encoding: the result is 0
// exactly when re-encoding the decoded rows gives the same bytes, truncation is a read past the
// end, and the true height ends exactly.
void check_heights(const Bytes& code, int32_t align, int32_t width, int32_t true_height,
                   int32_t from, int32_t to, const std::string& what) {
  for (int32_t h = from < 1 ? 1 : from; h <= to; ++h) {
    const Checked c = checked(code, align, width, h);
    if (c.rc == ABIC_ERR_TRUNCATED) {
      EXPECT_GT(h, true_height) << what << " height " << h;
      continue;
    }
    ASSERT_TRUE(c.rc == 0 || c.rc == ABIC_ERR_TRAILING_DATA) << what << " rc " << c.rc;
    const bool same = encode(c.raster, align, width, h) == code;
    EXPECT_EQ(c.rc == 0, same) << what << " height " << h << " of " << true_height;
    // A code string can be the exact code of more than one height: rows that the decoder takes
    // from the zero bits it already holds, and that re-encode to the same bytes, are as much its
    // rows as the others. The true height is always one of them.
    if (h == true_height) {
      EXPECT_EQ(c.rc, 0) << what << " height " << h;
    }
  }
}

// A cut code string always runs out, and the pixels it still gives are those of the whole one,
// up to the point where the decode stopped; after it every pixel is 0.
void check_cuts(const Bytes& code, const Bytes& raster, int32_t align, int32_t width,
                int32_t height, const std::string& what) {
  const int32_t pitch = byte_pitch(width, align);
  for (size_t cut = 0; cut < code.size(); ++cut) {
    const Bytes part(code.begin(), code.begin() + static_cast<ptrdiff_t>(cut));
    const Checked c = checked(part, align, width, height);
    ASSERT_EQ(c.rc, ABIC_ERR_TRUNCATED) << what << " cut " << cut;
    bool stopped = false;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const size_t i = static_cast<size_t>(y * pitch + x / 8);
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
        const bool got = (c.raster[i] & bit) != 0;
        if (stopped) {
          ASSERT_FALSE(got) << what << " cut " << cut << " pixel " << x << "," << y;
        } else if (got != ((raster[i] & bit) != 0)) {
          ASSERT_FALSE(got) << what << " cut " << cut << " pixel " << x << "," << y;
          stopped = true;
        }
      }
    }
  }
}

Bytes random_image(std::mt19937& rng, int32_t width, int32_t height, int32_t align,
                   uint32_t density) {
  const int32_t pitch = byte_pitch(width, align);
  Bytes r(static_cast<size_t>(pitch) * static_cast<size_t>(height), 0);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      if (rng() % 100 < density) r[static_cast<size_t>(y * pitch + x / 8)] |= 0x80 >> (x % 8);
    }
  }
  return r;
}

TEST(CheckedDecode, RandomRastersOfEveryWidthEndExactlyWhereTheyReencodeTheSame) {
  std::mt19937 rng(12);
  for (int32_t width = 1; width <= 70; ++width) {
    for (const uint32_t density : {0u, 3u, 50u, 97u}) {
      const int32_t height = 1 + static_cast<int32_t>(rng() % 9);
      const int32_t align = 1 + static_cast<int32_t>(rng() % 4);
      const Bytes raster = random_image(rng, width, height, align, density);
      const Bytes code = encode(raster, align, width, height);
      const std::string what =
          "width " + std::to_string(width) + " density " + std::to_string(density);
      check_heights(code, align, width, height, 1, height + 2, what);
      EXPECT_TRUE(checked(code, align, width, height).raster == raster) << what;
    }
  }
}

TEST(CheckedDecode, EveryCutOfACodeStringRunsOutAndKeepsTheDecodedPixels) {
  std::mt19937 rng(3);
  const struct {
    int32_t width, height;
    uint32_t density;
  } cases[] = {{1, 40, 30}, {2, 30, 60}, {5, 20, 20}, {64, 12, 50}, {203, 9, 8}};
  for (const auto& k : cases) {
    const Bytes raster = random_image(rng, k.width, k.height, 1, k.density);
    const Bytes code = encode(raster, 1, k.width, k.height);
    check_cuts(code, raster, 1, k.width, k.height, "width " + std::to_string(k.width));
  }
}

TEST(CheckedDecode, BytesAfterTheCodeStringAreTrailingData) {
  std::mt19937 rng(5);
  const Bytes raster = random_image(rng, 40, 10, 1, 30);
  const Bytes code = encode(raster, 1, 40, 10);
  for (const uint8_t extra : {0x00, 0x01, 0x80, 0xFF}) {
    Bytes longer = code;
    longer.push_back(extra);
    EXPECT_EQ(checked(longer, 1, 40, 10).rc, ABIC_ERR_TRAILING_DATA) << int{extra};
  }
}

std::string corpus(const std::string& name) {
  return std::string(ABIC_CORPUS_DIR) + "/" + name;
}

TEST(CheckedDecode, CorpusPagesEndExactlyAtTheirHeightOnly) {
  int found = 0;
  for (int i = 1; i <= 8; ++i) {
    abic_pages::Image img;
    if (!abic_pages::read_pnm(corpus("ccitt" + std::to_string(i) + ".pbm"), &img)) continue;
    ++found;
    const Bytes code = encode(img.data, 1, img.width, img.height);
    const std::string what = "page " + std::to_string(i);
    // Heights below: the data holds more. Above: it runs out. The re-encoding is checked for the
    // first page; the others hold the results to the same pattern.
    if (i == 1) {
      check_heights(code, 1, img.width, img.height, img.height - 20, img.height + 2, what);
      continue;
    }
    for (int32_t h = img.height - 20; h <= img.height + 2; ++h) {
      const int32_t rc = checked(code, 1, img.width, h).rc;
      const int32_t want = h < img.height    ? ABIC_ERR_TRAILING_DATA
                           : h == img.height ? 0
                                             : ABIC_ERR_TRUNCATED;
      EXPECT_EQ(rc, want) << what << " height " << h;
    }
  }
  if (found == 0) GTEST_SKIP() << "no corpus at " << ABIC_CORPUS_DIR;
}

// The plane stack of a grey image: a tiny ramp always, and the corpus photograph when it is there.
TEST(CheckedDecode, GreyPlaneStacksEndExactlyAtFourTimesTheirHeight) {
  struct Grey {
    int32_t width, height;
    Bytes nibbles;
  };
  std::vector<Grey> images;
  {
    Grey g{37, 11, {}};
    for (int32_t y = 0; y < g.height; ++y) {
      for (int32_t x = 0; x < g.width; ++x)
        g.nibbles.push_back(static_cast<uint8_t>((x + 3 * y) & 15));
    }
    images.push_back(g);
  }
  abic_pages::Image img;
  if (abic_pages::read_pnm(corpus("sandra.pgm"), &img)) {
    Grey g{img.width, img.height, {}};
    for (uint8_t v : img.data) g.nibbles.push_back(static_cast<uint8_t>(v * 15 / img.maxval));
    images.push_back(g);
  }
  for (const Grey& g : images) {
    const int32_t align = 2;
    const int32_t gpitch = byte_pitch(4 * g.width, align);
    Bytes grey(static_cast<size_t>(gpitch) * static_cast<size_t>(g.height), 0);
    for (int32_t y = 0; y < g.height; ++y) {
      for (int32_t x = 0; x < g.width; ++x) {
        const uint8_t v = g.nibbles[static_cast<size_t>(y * g.width + x)];
        grey[static_cast<size_t>(y * gpitch + x / 2)] |=
            static_cast<uint8_t>(x % 2 == 0 ? v << 4 : v);
      }
    }
    const int32_t rows = 4 * g.height;
    Bytes stack(static_cast<size_t>(byte_pitch(g.width, align)) * static_cast<size_t>(rows));
    gray4_to_bilevel(grey.data(), stack.data(), align, g.width, g.height);
    const Bytes code = encode(stack, align, g.width, rows);
    check_heights(code, align, g.width, rows, rows - 8, rows + 2,
                  "grey " + std::to_string(g.width));
    int32_t probed = 0;
    EXPECT_EQ(abic_probe_height(code.data(), static_cast<int32_t>(code.size()), g.width, &probed),
              0);
    EXPECT_EQ(probed, rows);
  }
}

// The probe finds the first row count that ends exactly: the same as trying every height with
// the checked decode.
TEST(ProbeHeight, FindsTheFirstHeightTheCheckedDecodeAccepts) {
  std::mt19937 rng(21);
  for (int32_t width = 1; width <= 70; width += 3) {
    const int32_t height = 1 + static_cast<int32_t>(rng() % 12);
    const Bytes raster = random_image(rng, width, height, 1, 1 + rng() % 99);
    const Bytes code = encode(raster, 1, width, height);
    for (const int32_t w : {width, width + 1}) {
      int32_t want = 0;
      for (int32_t h = 1; h <= height + 40 && want == 0; ++h) {
        const int32_t rc = checked(code, 1, w, h).rc;
        if (rc == 0) want = h;
        if (rc == ABIC_ERR_TRUNCATED) break;
      }
      int32_t got = -1;
      const int32_t rc = abic_probe_height(code.data(), static_cast<int32_t>(code.size()), w, &got);
      EXPECT_EQ(rc, want != 0 ? 0 : ABIC_ERR_TRAILING_DATA) << "width " << w;
      EXPECT_EQ(got, want) << "width " << w;
      if (w == width) {
        EXPECT_EQ(got, height);
      }
    }
  }
}

TEST(ProbeHeight, CorpusPageAtItsWidth) {
  abic_pages::Image img;
  if (!abic_pages::read_pnm(corpus("ccitt1.pbm"), &img)) GTEST_SKIP() << "no corpus";
  const Bytes code = encode(img.data, 1, img.width, img.height);
  int32_t h = 0;
  EXPECT_EQ(abic_probe_height(code.data(), static_cast<int32_t>(code.size()), img.width, &h), 0);
  EXPECT_EQ(h, img.height);
  // Cut: no row count fits.
  EXPECT_EQ(abic_probe_height(code.data(), static_cast<int32_t>(code.size()) - 1, img.width, &h),
            ABIC_ERR_TRAILING_DATA);
  EXPECT_EQ(h, 0);
}

// The fast probe in every build, with the rows from the top kept (all of them, or only the first
// few) or not, against the per-pixel probe: the same result and row count at the true width and
// at wrong ones, and the kept rows are the image's own.
void expect_probe_as_per_pixel(const Bytes& code, int32_t width, int32_t max_rows,
                               const std::string& what) {
  const int32_t length = static_cast<int32_t>(code.size());
  int32_t want = -1;
  const int32_t want_rc = abic::probe_height_plain(code.data(), length, width, max_rows, &want);
  Bytes image;
  if (want_rc == 0) {
    image.assign(static_cast<size_t>((width + 7) / 8) * static_cast<size_t>(want), 0);
    ASSERT_EQ(abic::decode_checked_plain(code.data(), length, image.data(), 1, width, want), 0);
  }
  std::vector<bool> builds{false};
  if (abic::fast_bmi_in_use()) builds.push_back(true);
  for (const bool bmi : builds) {
    for (const int32_t keep : {-1, 0, 3, max_rows}) {
      Bytes two(2 * static_cast<size_t>((width + 7) / 8), 0xA5);
      abic::KeptRows kept;
      kept.limit_rows = keep;
      int32_t got = -1;
      const int32_t rc =
          abic::probe_height_fast(bmi, code.data(), length, width, max_rows, two.data(), &got,
                                  nullptr, keep >= 0 ? &kept : nullptr);
      const std::string where = what + " width " + std::to_string(width) + " bmi " +
                                std::to_string(bmi) + " keep " + std::to_string(keep);
      EXPECT_EQ(rc, want_rc) << where;
      if (rc != 0) continue;
      EXPECT_EQ(got, want) << where;
      if (width < 3 || keep < 0) continue;
      ASSERT_EQ(kept.rows, std::min(keep, want)) << where;
      const size_t bytes = static_cast<size_t>((width + 7) / 8) * static_cast<size_t>(kept.rows);
      EXPECT_TRUE(kept.rows == 0 ||
                  std::equal(image.begin(), image.begin() + static_cast<ptrdiff_t>(bytes),
                             kept.raster.get()))
          << where;
    }
  }
}

TEST(ProbeHeight, FastProbeFindsWhatThePerPixelProbeFinds) {
  std::mt19937 rng(31);
  for (const int32_t width : {1, 2, 3, 4, 5, 8, 9, 15, 17, 31, 33, 63, 64, 65, 100, 257, 1000}) {
    for (const uint32_t density : {1u, 12u, 50u, 97u}) {
      const int32_t height = 1 + static_cast<int32_t>(rng() % 40);
      const Bytes code = encode(random_image(rng, width, height, 1, density), 1, width, height);
      const std::string what = "random " + std::to_string(width) + "x" + std::to_string(height) +
                               " density " + std::to_string(density);
      for (const int32_t w : {width - 1, width, width + 1, 2 * width + 3}) {
        if (w >= 1) expect_probe_as_per_pixel(code, w, 600, what);
      }
    }
  }
  abic_pages::Image img;
  if (!abic_pages::read_pnm(corpus("ccitt1.pbm"), &img)) GTEST_SKIP() << "no corpus";
  for (const char* name : {"ccitt1.pbm", "ccitt5.pbm"}) {
    ASSERT_TRUE(abic_pages::read_pnm(corpus(name), &img)) << name;
    const Bytes code = encode(img.data, 1, img.width, img.height);
    for (const int32_t w : {img.width, img.width - 1, img.width + 1, 2048}) {
      expect_probe_as_per_pixel(code, w, w == img.width ? img.height + 10 : 3000, name);
    }
  }
}

TEST(ProbeHeight, DataThatNeverRunsOutStopsAtTheDocumentedMaximum) {
  // All-zero data at width 3 decodes white rows for a long time without reading; the probe stops.
  const Bytes zeros(4, 0);
  int32_t h = -1;
  const int32_t rc = abic_probe_height(zeros.data(), 4, 3, &h);
  EXPECT_TRUE(rc == 0 || rc == ABIC_ERR_TRAILING_DATA);
  EXPECT_LE(h, ABIC_PROBE_MAX_ROWS);
}

// The checked decode prints nothing and shares nothing: two threads decoding a cut and a whole
// code string at the same time each get their own answer, again and again.
TEST(CheckedDecode, QuietAndIndependentOnTwoThreads) {
  std::mt19937 rng(9);
  const Bytes raster = random_image(rng, 100, 30, 1, 20);
  const Bytes code = encode(raster, 1, 100, 30);
  const Bytes cut(code.begin(), code.end() - 3);
  testing::internal::CaptureStdout();
  const int32_t warned_before = bytestring_warned();
  auto run = [](const Bytes* data, int32_t want, bool* ok) {
    Bytes out(13 * 30);
    for (int i = 0; i < 200; ++i) {
      std::fill(out.begin(), out.end(), 0);
      if (abic_decode_checked(data->data(), static_cast<int32_t>(data->size()), out.data(), 1, 100,
                              30) != want) {
        *ok = false;
      }
    }
  };
  bool ok1 = true;
  bool ok2 = true;
  std::thread a(run, &code, 0, &ok1);
  std::thread b(run, &cut, ABIC_ERR_TRUNCATED, &ok2);
  a.join();
  b.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(bytestring_warned(), warned_before);
}

}  // namespace
