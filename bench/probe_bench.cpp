// Size recovery speed: abic_probe on the code strings of the corpus images and of a generated
// page at a width that is no common page width, against one plain decode of the same image.
// "first" stops at the first width that fits (as abic probe and abic decode without a size do),
// "width" is given the width, "all" lists every fit over widths 1 to 20000 (run once: it is the
// cost of the whole search, every wrong width decoded until its data runs out or the row limit).
#include <benchmark/benchmark.h>

#include <abic/abic.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/pages.h"

namespace {

struct Coded {
  std::string name;
  int32_t width;
  int32_t rows;  // coded rows: 4 x the height for grey
  std::vector<uint8_t> code;
};

std::vector<Coded>& images() {
  static std::vector<Coded> all;
  return all;
}

void add(const std::string& name, int32_t width, int32_t rows, const std::vector<uint8_t>& raster) {
  std::vector<uint8_t> code(static_cast<size_t>(abic_encode_bound(width, rows)));
  int32_t len = static_cast<int32_t>(code.size());
  if (abic_encode(raster.data(), 1, width, rows, code.data(), &len) != 0) return;
  code.resize(static_cast<size_t>(len));
  images().push_back({name, width, rows, std::move(code)});
}

void load() {
  const std::string dir = ABIC_CORPUS_DIR;
  for (const char* name : {"ccitt1.pbm", "ccitt2.pbm", "ccitt3.pbm", "ccitt4.pbm", "ccitt5.pbm",
                           "ccitt6.pbm", "ccitt7.pbm", "ccitt8.pbm", "sandra.pgm"}) {
    abic_pages::Image img;
    if (!abic_pages::read_pnm(dir + "/" + name, &img)) continue;
    if (img.maxval == 1) {
      add(name, img.width, img.height, img.data);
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
    add(name, img.width, 4 * img.height, stack);
  }
  add("page_1500x2000", 1500, 2000, abic_pages::page_like(1500, 2000, 9));
}

void run_decode(benchmark::State& state, const Coded* c) {
  std::vector<uint8_t> raster(static_cast<size_t>((c->width + 7) / 8) *
                              static_cast<size_t>(c->rows));
  for (auto _ : state) {
    std::fill(raster.begin(), raster.end(), 0);
    benchmark::DoNotOptimize(abic_decode_checked(
        c->code.data(), static_cast<int32_t>(c->code.size()), raster.data(), 1, c->width, c->rows));
  }
}

void run_probe(benchmark::State& state, const Coded* c, int32_t width, uint32_t flags) {
  abic_size found[16];
  int32_t count = 0;
  for (auto _ : state) {
    abic_probe(c->code.data(), static_cast<int32_t>(c->code.size()), width,
               ABIC_PROBE_DEFAULT_MAX_WIDTH, ABIC_PROBE_DEFAULT_MAX_HEIGHT, flags, 0, found, 16,
               &count);
  }
  if (count == 0 || found[0].width != c->width) {
    state.SkipWithError("the probe did not find the image's width first");
  }
  state.counters["candidates"] = count;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  load();
  for (const Coded& c : images()) {
    const Coded* p = &c;
    benchmark::RegisterBenchmark(("decode/" + c.name).c_str(), [p](benchmark::State& s) {
      run_decode(s, p);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("probe/width/" + c.name).c_str(), [p](benchmark::State& s) {
      run_probe(s, p, p->width, 0);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("probe/first/" + c.name).c_str(), [p](benchmark::State& s) {
      run_probe(s, p, 0, 0);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("probe/all/" + c.name).c_str(),
                                 [p](benchmark::State& s) { run_probe(s, p, 0, ABIC_PROBE_ALL); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
