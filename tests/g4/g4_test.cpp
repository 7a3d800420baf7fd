// The Group 4 encoder and decoder against libtiff as the oracle: for the same rows the encoder's
// block is libtiff's strip byte for byte, and the decoder gives back the rows, over many widths
// and kinds of row, the corpus and page-like rasters; the decoder refuses what is not a plain
// block, and on damaged blocks it either refuses or agrees with libtiff.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/pages.h"
#include "g4/decoder.h"
#include "g4/encoder.h"
#include "tests/support/libtiff_g4.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Raster {
  int32_t width = 0;
  int32_t height = 0;
  Bytes rows;
  size_t pitch() const { return (static_cast<size_t>(width) + 7) / 8; }
};

// Clears the bits after the last pixel of each row.
void clear_pad(Raster& r) {
  const int rest = r.width % 8;
  if (rest == 0) return;
  for (int32_t y = 0; y < r.height; ++y) {
    r.rows[r.pitch() * static_cast<size_t>(y) + r.pitch() - 1] &=
        static_cast<uint8_t>(0xFF << (8 - rest));
  }
}

Bytes our_encode(const Raster& r, bool invert = false) {
  abic::g4::Encoder e;
  e.begin(r.width);
  for (int32_t y = 0; y < r.height; ++y)
    e.put(r.rows.data() + r.pitch() * static_cast<size_t>(y), invert);
  return e.finish();
}

// The rows our decoder makes of `data`, or nothing when it refuses the block.
std::optional<Bytes> our_decode(int32_t width, int32_t height, const Bytes& data) {
  abic::g4::Decoder d;
  d.begin(width, data.data(), data.size());
  const size_t pitch = (static_cast<size_t>(width) + 7) / 8;
  Bytes rows(pitch * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    if (!d.row(rows.data() + pitch * static_cast<size_t>(y))) return std::nullopt;
  }
  return rows;
}

// The encoder gives libtiff's bytes, and both decoders give the rows back.
void check_against_libtiff(Raster r, const std::string& what) {
  SCOPED_TRACE(what + ", " + std::to_string(r.width) + " x " + std::to_string(r.height));
  const Bytes expected =
      abic::testing::libtiff_g4_encode(r.width, r.height, r.rows.data(), r.pitch());
  ASSERT_FALSE(expected.empty());
  const Bytes ours = our_encode(r);
  ASSERT_EQ(ours, expected);
  clear_pad(r);
  const std::optional<Bytes> back = our_decode(r.width, r.height, ours);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, r.rows);
  std::optional<Bytes> oracle = abic::testing::libtiff_g4_decode(r.width, r.height, ours);
  ASSERT_TRUE(oracle.has_value());
  Raster o{r.width, r.height, *oracle};
  clear_pad(o);
  EXPECT_EQ(o.rows, r.rows);
}

enum class Kind { noise, sparse_runs, white, black, alternating_rows, checker, stripes_long };

Raster make(Kind kind, int32_t width, int32_t height, std::mt19937& rng) {
  Raster r{width, height,
           Bytes((static_cast<size_t>(width) + 7) / 8 * static_cast<size_t>(height))};
  const size_t pitch = r.pitch();
  auto set = [&](int32_t x, int32_t y) {
    r.rows[pitch * static_cast<size_t>(y) + static_cast<size_t>(x >> 3)] |=
        static_cast<uint8_t>(0x80 >> (x & 7));
  };
  for (int32_t y = 0; y < height; ++y) {
    bool black = false;
    int32_t run_left = 0;
    for (int32_t x = 0; x < width; ++x) {
      bool on = false;
      switch (kind) {
        case Kind::noise:
          on = (rng() & 1) != 0;
          break;
        case Kind::sparse_runs:
          if (run_left == 0) {
            black = !black;
            run_left = 1 + static_cast<int32_t>(rng() % (black ? 12 : 3000));
          }
          --run_left;
          on = black;
          break;
        case Kind::white:
          break;
        case Kind::black:
          on = true;
          break;
        case Kind::alternating_rows:
          on = (y & 1) != 0;
          break;
        case Kind::checker:
          on = ((x ^ y) & 1) != 0;
          break;
        case Kind::stripes_long:
          on = ((x / 2600 + y) & 1) != 0;
          break;
      }
      if (on) set(x, y);
    }
  }
  // Garbage in the pad bits, which both coders must ignore.
  if (width % 8 != 0) {
    for (int32_t y = 0; y < height; ++y) r.rows[pitch * static_cast<size_t>(y) + pitch - 1] ^= 0x01;
  }
  return r;
}

TEST(G4, MatchesLibtiffOverWidthsAndKindsOfRow) {
  std::mt19937 rng(7);
  const std::vector<int32_t> widths = {1,    2,    3,    7,    8,    9,    15,   31,    63,
                                       64,   65,   127,  128,  129,  200,  1000, 1728,  2559,
                                       2560, 2561, 2623, 2624, 2625, 5120, 5184, 10000, 70000};
  const std::vector<std::pair<Kind, const char*>> kinds = {
      {Kind::noise, "noise"},
      {Kind::sparse_runs, "runs"},
      {Kind::white, "all white"},
      {Kind::black, "all black"},
      {Kind::alternating_rows, "alternating rows"},
      {Kind::checker, "checker"},
      {Kind::stripes_long, "long stripes"}};
  for (const int32_t w : widths) {
    for (const auto& [kind, name] : kinds) {
      const int32_t h = w >= 10000 ? 6 : 24;
      check_against_libtiff(make(kind, w, h, rng), name);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  // Every width from 1 to 300 on noise and runs, for the ends of words and bytes.
  for (int32_t w = 1; w <= 300; ++w) {
    check_against_libtiff(make(Kind::noise, w, 5, rng), "noise");
    check_against_libtiff(make(Kind::sparse_runs, w, 5, rng), "runs");
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(G4, PageLikeRastersAndTheCorpusMatchLibtiff) {
  for (const auto& [w, h, seed] :
       {std::tuple{1728, 2200, 1u}, {2480, 3508, 2u}, {4960, 7016, 3u}}) {
    check_against_libtiff(Raster{w, h, abic_pages::page_like(w, h, seed)}, "page-like");
  }
  const std::filesystem::path corpus = ABIC_CORPUS_DIR;
  int seen = 0;
  for (int i = 1; i <= 8; ++i) {
    const std::filesystem::path path = corpus / ("ccitt" + std::to_string(i) + ".pbm");
    abic_pages::Image image;
    if (!abic_pages::read_pnm(path.string(), &image)) continue;
    ++seen;
    check_against_libtiff(Raster{image.width, image.height, image.data}, path.filename().string());
  }
  if (seen == 0) GTEST_SKIP() << "no corpus at " << corpus;
}

// A text page of a PDF the system ships, rendered at 300 dpi by poppler, when both are there.
TEST(G4, RenderedTextPageMatchesLibtiff) {
  const char* pdfs[] = {"/usr/share/doc/libtasn1-doc/libtasn1.pdf"};
  std::string pdf;
  for (const char* p : pdfs) {
    if (std::filesystem::exists(p)) pdf = p;
  }
  if (pdf.empty() || std::system("command -v pdftoppm >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no PDF to render, or no pdftoppm";
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("g4_render_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string cmd = "pdftoppm -mono -r 300 -f 3 -l 3 '" + pdf + "' '" +
                          (dir / "page").string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  abic_pages::Image image;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    ASSERT_TRUE(abic_pages::read_pnm(entry.path().string(), &image));
  }
  std::filesystem::remove_all(dir);
  ASSERT_GT(image.width, 0);
  check_against_libtiff(Raster{image.width, image.height, image.data}, "rendered text page");
}

TEST(G4, InvertedRowsCodeAsTheirComplement) {
  std::mt19937 rng(3);
  for (const int32_t w : {5, 64, 1000, 1731}) {
    Raster r = make(Kind::sparse_runs, w, 10, rng);
    Raster flipped = r;
    for (uint8_t& b : flipped.rows) b = static_cast<uint8_t>(~b);
    EXPECT_EQ(our_encode(r, true),
              abic::testing::libtiff_g4_encode(w, 10, flipped.rows.data(), r.pitch()));
  }
}

TEST(G4, DecoderRefusesWhatIsNotAPlainBlock) {
  std::mt19937 rng(5);
  Raster r = make(Kind::sparse_runs, 300, 20, rng);
  const Bytes good = our_encode(r);
  ASSERT_TRUE(our_decode(300, 20, good).has_value());
  // More rows than the block holds: the EOFB is no row.
  EXPECT_FALSE(our_decode(300, 21, good).has_value());
  // Cut inside the rows.
  EXPECT_FALSE(
      our_decode(300, 20,
                 Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 2)))
          .has_value());
  EXPECT_FALSE(our_decode(300, 1, Bytes{}).has_value());
  // The uncompressed-mode extension (0000001 111) and a row past its width (V_R3 from the end).
  EXPECT_FALSE(our_decode(8, 1, Bytes{0x03, 0xC0}).has_value());
  EXPECT_FALSE(our_decode(8, 1, Bytes{0x06, 0x00}).has_value());
  // A wider block read at a smaller width overshoots it.
  EXPECT_FALSE(our_decode(100, 20, good).has_value());
}

// Damaged blocks: wherever our decoder takes one, libtiff decodes the same rows.
TEST(G4, DamagedBlocksAreRefusedOrDecodedAsLibtiffDoes) {
  std::mt19937 rng(11);
  int taken = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const int32_t w = 1 + static_cast<int32_t>(rng() % 200);
    const int32_t h = 1 + static_cast<int32_t>(rng() % 8);
    Bytes data = our_encode(make(trial % 2 ? Kind::sparse_runs : Kind::noise, w, h, rng));
    const int flips = 1 + static_cast<int>(rng() % 3);
    for (int f = 0; f < flips; ++f)
      data[rng() % data.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    const std::optional<Bytes> ours = our_decode(w, h, data);
    if (!ours) continue;
    ++taken;
    std::optional<Bytes> oracle = abic::testing::libtiff_g4_decode(w, h, data);
    ASSERT_TRUE(oracle.has_value()) << "trial " << trial;
    Raster o{w, h, *oracle};
    clear_pad(o);
    ASSERT_EQ(o.rows, *ours) << "trial " << trial;
  }
  EXPECT_GT(taken, 100);
}

}  // namespace
