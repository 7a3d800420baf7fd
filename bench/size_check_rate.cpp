// How often the single-pass size check of a decode given a size accepts a wrong one: for the
// corpus pages, for random rasters (16 to 615 x 8 to 307) and for small ones (3 to 40 x 1 to 40,
// ten times as many), every width within 8 of the true one and every height
// within 64 of it (the true size left out) is a size a user might give by mistake. The check
// accepts a size when the data ends exactly after its last row; this counts those sizes, and how
// many of them the proof by re-encoding (--verify-size) refuses.
//
//   abic_size_check_rate [RANDOM_RASTERS]   (default 200)
#include <abic/abic.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/pages.h"

namespace {

struct Tally {
  int64_t sizes = 0, accepted = 0, proven = 0;
};

void measure(const std::vector<uint8_t>& raster, int32_t width, int32_t rows, int32_t rows_per,
             Tally& t) {
  std::vector<uint8_t> code(static_cast<size_t>(abic_encode_bound(width, rows)));
  int32_t len = static_cast<int32_t>(code.size());
  if (abic_encode(raster.data(), 1, width, rows, code.data(), &len) != 0) return;
  code.resize(static_cast<size_t>(len));
  // Heights are the image's (grey: a quarter of the coded rows): within 64 of the true height.
  const int32_t height = rows / rows_per;
  for (int32_t dw = -8; dw <= 8; ++dw) {
    const int32_t w = width + dw;
    if (w < 1) continue;
    const int32_t lo = std::max(1, height - 64), hi = height + 64;
    t.sizes += (hi - lo + 1) - (dw == 0 ? 1 : 0);
    // Every exact end at this width up to the highest height tried, each with its proof.
    abic_probe_options o{};
    o.width = w;
    o.max_height = hi * rows_per;
    o.flags = ABIC_PROBE_ALL | ABIC_PROBE_LIST_REJECTED;
    o.effort = 1000;
    o.threads = 1;
    std::vector<abic_candidate> c(256);
    abic_probe_result r{};
    if (abic_probe_sizes(code.data(), len, &o, c.data(), 256, &r) != 0) continue;
    for (int32_t i = 0; i < r.count && i < 256; ++i) {
      const abic_candidate& k = c[static_cast<size_t>(i)];
      if (k.kind != ABIC_KIND_BILEVEL) continue;
      if (k.height % rows_per != 0) continue;
      const int32_t h = k.height / rows_per;
      if (h < lo || h > hi || (dw == 0 && h == height)) continue;
      ++t.accepted;
      if (k.proven != 0) ++t.proven;
    }
  }
}

void print(const char* what, const Tally& t) {
  std::printf(
      "%-16s %8lld wrong sizes given, %lld accepted by the single-pass check (%.4f %%), "
      "%lld of them also proven by re-encoding\n",
      what, static_cast<long long>(t.sizes), static_cast<long long>(t.accepted),
      t.sizes > 0 ? 100.0 * static_cast<double>(t.accepted) / static_cast<double>(t.sizes) : 0.0,
      static_cast<long long>(t.proven));
}

}  // namespace

int main(int argc, char** argv) {
  const int rasters = argc > 1 ? std::atoi(argv[1]) : 200;
  Tally corpus, random, short_codes;
  const std::string dir = ABIC_CORPUS_DIR;
  for (const char* name : {"ccitt1.pbm", "ccitt2.pbm", "ccitt3.pbm", "ccitt4.pbm", "ccitt5.pbm",
                           "ccitt6.pbm", "ccitt7.pbm", "ccitt8.pbm", "sandra.pgm"}) {
    abic_pages::Image img;
    if (!abic_pages::read_pnm(dir + "/" + name, &img)) continue;
    if (img.maxval == 1) {
      measure(img.data, img.width, img.height, 1, corpus);
      continue;
    }
    const int32_t grey_pitch = (4 * img.width + 7) / 8;
    std::vector<uint8_t> grey(static_cast<size_t>(grey_pitch) * static_cast<size_t>(img.height));
    for (int32_t y = 0; y < img.height; ++y) {
      for (int32_t x = 0; x < img.width; ++x) {
        const int v =
            (img.data[static_cast<size_t>(y * img.width + x)] * 15 + img.maxval / 2) / img.maxval;
        grey[static_cast<size_t>(y * grey_pitch + x / 2)] |=
            static_cast<uint8_t>(x % 2 == 0 ? v << 4 : v);
      }
    }
    std::vector<uint8_t> stack(static_cast<size_t>((img.width + 7) / 8) *
                               static_cast<size_t>(4 * img.height));
    gray4_to_bilevel(grey.data(), stack.data(), 1, img.width, img.height);
    measure(stack, img.width, 4 * img.height, 4, corpus);
  }
  std::mt19937 rng(2024);
  for (int i = 0; i < rasters; ++i) {
    const int32_t w = 16 + static_cast<int32_t>(rng() % 600);
    const int32_t h = 8 + static_cast<int32_t>(rng() % 300);
    const uint32_t density = rng() % 100;
    std::vector<uint8_t> r(static_cast<size_t>((w + 7) / 8) * static_cast<size_t>(h), 0);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        if (rng() % 100 < density)
          r[static_cast<size_t>(y * ((w + 7) / 8) + x / 8)] |= 0x80 >> (x % 8);
      }
    }
    measure(r, w, h, 1, random);
  }
  // Small rasters: short code strings, whose exact ends fall on other sizes by chance most often.
  for (int i = 0; i < 10 * rasters; ++i) {
    const int32_t w = 3 + static_cast<int32_t>(rng() % 38);
    const int32_t h = 1 + static_cast<int32_t>(rng() % 40);
    const uint32_t density = rng() % 100;
    std::vector<uint8_t> r(static_cast<size_t>((w + 7) / 8) * static_cast<size_t>(h), 0);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        if (rng() % 100 < density)
          r[static_cast<size_t>(y * ((w + 7) / 8) + x / 8)] |= 0x80 >> (x % 8);
      }
    }
    measure(r, w, h, 1, short_codes);
  }
  print("corpus pages", corpus);
  print("random rasters", random);
  print("small rasters", short_codes);
  return 0;
}
