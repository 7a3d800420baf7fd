// The Group 4 coders (g4/) against libtiff's, side by side on the corpus fax pages and a
// page-like 600 dpi raster: encoding a page's rows into one G4 strip (libtiff a scanline at a
// time, as the writers used it), and decoding the strip back to rows (libtiff's
// TIFFReadEncodedStrip on a TIFF in memory, opened once). Each benchmark reports its time a page;
// both sides check their bytes against each other before the runs.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/pages.h"
#include "g4/decoder.h"
#include "g4/encoder.h"
#include "tests/support/libtiff_g4.h"

namespace {

// One page as both coders see it: main fills rows with packed bi-level data first and strip in a
// later pass, so the decode benchmarks have input only after that pass.
struct Page {
  std::string name;
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rows;
  std::vector<uint8_t> strip;
  // Bytes a row, rounded up to a whole byte: a width of 4960 gives 620, and 4961 gives 621.
  size_t pitch() const { return (static_cast<size_t>(width) + 7) / 8; }
};

// Builds a new encoder on each call, so its setup counts in the encode timing. main also calls
// this to make the strips that both decoders read.
std::vector<uint8_t> our_encode(const Page& p) {
  abic::g4::Encoder e;
  e.begin(p.width);
  for (int32_t y = 0; y < p.height; ++y) e.put(p.rows.data() + p.pitch() * static_cast<size_t>(y));
  return e.finish();
}

void encode_ours(benchmark::State& state, const Page* p) {
  for (auto _ : state) benchmark::DoNotOptimize(our_encode(*p));
}

void encode_libtiff(benchmark::State& state, const Page* p) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        abic::testing::libtiff_g4_encode(p->width, p->height, p->rows.data(), p->pitch()));
  }
}

void decode_ours(benchmark::State& state, const Page* p) {
  std::vector<uint8_t> rows(p->rows.size());
  // The decoder and the row buffer outlive the iterations, so their construction is not timed;
  // begin starts the strip again each time.
  abic::g4::Decoder d;
  for (auto _ : state) {
    d.begin(p->width, p->strip.data(), p->strip.size());
    for (int32_t y = 0; y < p->height; ++y) {
      if (!d.row(rows.data() + p->pitch() * static_cast<size_t>(y))) {
        state.SkipWithError("the decoder refused the strip");
        return;
      }
    }
    benchmark::DoNotOptimize(rows.data());
  }
}

void decode_libtiff(benchmark::State& state, const Page* p) {
  // The MemoryTiff holds a pointer to this vector, so the file must stay alive until TIFFClose.
  const std::vector<uint8_t> file = abic::testing::g4_tiff_file(p->width, p->height, p->strip);
  abic::testing::MemoryTiff m{&file};
  TIFF* tif = TIFFClientOpen("bench", "r", &m, abic::testing::MemoryTiff::read,
                             abic::testing::MemoryTiff::write, abic::testing::MemoryTiff::seek,
                             abic::testing::MemoryTiff::close, abic::testing::MemoryTiff::size,
                             abic::testing::MemoryTiff::map, abic::testing::MemoryTiff::unmap);
  if (tif == nullptr) {
    state.SkipWithError("libtiff cannot open the page");
    return;
  }
  // The page is a single strip, so the size of one decoded strip is room for all its rows.
  std::vector<uint8_t> rows(static_cast<size_t>(TIFFStripSize(tif)));
  for (auto _ : state) {
    // Strip 0 is the whole page, and a size of -1 asks libtiff for all of it.
    if (TIFFReadEncodedStrip(tif, 0, rows.data(), -1) < 0) {
      state.SkipWithError("libtiff cannot decode the strip");
      // Leaves by break, not return, so that the handle is still closed below.
      break;
    }
    benchmark::DoNotOptimize(rows.data());
  }
  TIFFClose(tif);
}

// The registered benchmarks keep pointers to these elements, so the vector must not grow or shrink
// once registration starts.
std::vector<Page> pages;

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i <= 8; ++i) {
    abic_pages::Image image;
    const std::string path = std::string(ABIC_CORPUS_DIR) + "/ccitt" + std::to_string(i) + ".pbm";
    // A page that cannot be read or is not bi-level is left out without ending the run.
    if (!abic_pages::read_pnm(path, &image) || image.maxval != 1) continue;
    pages.push_back({"ccitt" + std::to_string(i), image.width, image.height, image.data, {}});
  }
  pages.push_back({"page_like_600dpi", 4960, 7016, abic_pages::page_like(4960, 7016, 1), {}});
  // Taken by reference, as the strip is stored in the page itself.
  for (Page& p : pages) {
    p.strip = our_encode(p);
    if (p.strip != abic::testing::libtiff_g4_encode(p.width, p.height, p.rows.data(), p.pitch())) {
      std::fprintf(stderr, "g4_bench: %s: the encoder's strip is not libtiff's\n", p.name.c_str());
      return 1;
    }
  }
  for (const Page& p : pages) {
    benchmark::RegisterBenchmark(("encode/" + p.name + "/g4").c_str(), encode_ours, &p)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("encode/" + p.name + "/libtiff").c_str(), encode_libtiff, &p)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("decode/" + p.name + "/g4").c_str(), decode_ours, &p)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("decode/" + p.name + "/libtiff").c_str(), decode_libtiff, &p)
        ->Unit(benchmark::kMillisecond);
  }
  // Flags are parsed only here, so a benchmark filter does not skip the byte checks above.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
