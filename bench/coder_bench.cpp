// Encode and decode speed in Mpixel/s, fast and per-pixel forms, on a generated page-like raster
// and on the corpus pages when the corpus folder is there (the eight pages stacked into one, as
// the comparison script does, and each page on its own).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <abic/coder.h>
#include "abic/image_coders.h"
#include "bench/pages.h"

namespace {

struct Page {
  std::string name;
  int32_t width;
  int32_t height;
  std::vector<uint8_t> raster;  // alignment 1
  std::vector<uint8_t> code;
};

std::vector<uint8_t> encode_page(const Page& p) {
  std::vector<uint8_t> out(p.raster.size() + 1024);
  int32_t len = static_cast<int32_t>(out.size());
  if (abic::encode_fast(p.raster.data(), 1, p.width, p.height, out.data(), &len) != 0) {
    out.clear();
    return out;
  }
  out.resize(static_cast<size_t>(len));
  return out;
}

void run_encode(benchmark::State& state, const Page* p, bool fast) {
  std::vector<uint8_t> out(p->raster.size() + 1024);
  for (auto _ : state) {
    int32_t len = static_cast<int32_t>(out.size());
    const int32_t rc =
        fast ? abic::encode_fast(p->raster.data(), 1, p->width, p->height, out.data(), &len)
             : abic::encode_plain(p->raster.data(), 1, p->width, p->height, out.data(), &len);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out.data());
  }
  const double pixels = static_cast<double>(p->width) * p->height;
  state.counters["Mpixel"] = benchmark::Counter(
      pixels * 1e-6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(p->code.size());
}

void run_decode(benchmark::State& state, const Page* p, bool fast) {
  std::vector<uint8_t> out(p->raster.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::fill(out.begin(), out.end(), 0);
    state.ResumeTiming();
    const int32_t len = static_cast<int32_t>(p->code.size());
    const int32_t rc =
        fast ? abic::decode_fast(p->code.data(), len, out.data(), 1, p->width, p->height)
             : abic::decode_plain(p->code.data(), len, out.data(), 1, p->width, p->height);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out.data());
  }
  if (out != p->raster) state.SkipWithError("decoded raster differs from the page");
  const double pixels = static_cast<double>(p->width) * p->height;
  state.counters["Mpixel"] = benchmark::Counter(
      pixels * 1e-6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

std::vector<Page>& pages() {
  static std::vector<Page> all;
  return all;
}

void add_page(Page p) {
  p.code = encode_page(p);
  pages().push_back(std::move(p));
}

void load_pages() {
  add_page({"generated_1728x2376", 1728, 2376, abic_pages::page_like(1728, 2376, 1), {}});
  const std::string dir = ABIC_CORPUS_DIR;
  Page stacked{"corpus_stacked", 0, 0, {}, {}};
  int found = 0;
  for (int i = 1; i <= 8; ++i) {
    abic_pages::Image img;
    if (!abic_pages::read_pnm(dir + "/ccitt" + std::to_string(i) + ".pbm", &img)) continue;
    if (found > 0 && img.width != stacked.width) continue;
    ++found;
    stacked.width = img.width;
    stacked.height += img.height;
    stacked.raster.insert(stacked.raster.end(), img.data.begin(), img.data.end());
    add_page({"ccitt" + std::to_string(i), img.width, img.height, img.data, {}});
  }
  if (found > 0) add_page(std::move(stacked));
}

}  // namespace

// Arguments that Google Benchmark does not take are further PBM files to measure.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  load_pages();
  for (int i = 1; i < argc; ++i) {
    abic_pages::Image img;
    if (!abic_pages::read_pnm(argv[i], &img) || img.maxval != 1) {
      std::fprintf(stderr, "abic_bench: %s is not a readable PBM file\n", argv[i]);
      return 1;
    }
    std::string name = argv[i];
    name = name.substr(name.find_last_of('/') + 1);
    add_page({name, img.width, img.height, std::move(img.data), {}});
  }
  for (const Page& p : pages()) {
    if (p.code.empty()) continue;
    const Page* pp = &p;
    for (const bool fast : {true, false}) {
      const std::string form = fast ? "fast" : "plain";
      benchmark::RegisterBenchmark(("encode/" + form + "/" + p.name).c_str(),
                                   [pp, fast](benchmark::State& s) { run_encode(s, pp, fast); })
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("decode/" + form + "/" + p.name).c_str(),
                                   [pp, fast](benchmark::State& s) { run_decode(s, pp, fast); })
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
