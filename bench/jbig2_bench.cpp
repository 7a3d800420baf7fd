// The JBIG2 page coder (jbig2/) in its fast and plain forms, each choosing the page's template,
// and in its fast form with template 0's nominal pixels (what the choice costs and gains), side
// by side with the Group 4 encoder (g4/) and the ABIC encoder on the corpus fax pages and a
// page-like 600 dpi raster: the time to code one page's rows. The two JBIG2 forms' streams are
// checked to be the same bytes before the runs; each benchmark reports the bytes it writes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <abic/coder.h>
#include "bench/pages.h"
#include "g4/encoder.h"
#include "jbig2/generic_region.h"

namespace {

using abic::jbig2::GenericRegionEncoder;

struct Page {
  std::string name;
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rows;
  size_t pitch() const { return (static_cast<size_t>(width) + 7) / 8; }
};

using abic::jbig2::RegionTemplate;

// Codes the page with the template given, or where none is, the one the coder chooses.
std::vector<uint8_t> jbig2_encode(const Page& p, GenericRegionEncoder& e,
                                  const RegionTemplate* t = nullptr) {
  if (t != nullptr) {
    e.begin(static_cast<uint32_t>(p.width), static_cast<uint32_t>(p.height), 8031, 7717, *t);
  } else {
    e.begin_choosing(static_cast<uint32_t>(p.width), static_cast<uint32_t>(p.height), 8031, 7717);
  }
  for (int32_t y = 0; y < p.height; ++y) e.put(p.rows.data() + p.pitch() * static_cast<size_t>(y));
  std::vector<uint8_t> stream;
  e.finish(stream);
  return stream;
}

void encode_jbig2(benchmark::State& state, const Page* p, GenericRegionEncoder::Path path,
                  bool nominal) {
  GenericRegionEncoder e(path);
  const RegionTemplate t = RegionTemplate::nominal(0);
  size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> stream = jbig2_encode(*p, e, nominal ? &t : nullptr);
    bytes = stream.size();
    benchmark::DoNotOptimize(stream.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void encode_g4(benchmark::State& state, const Page* p) {
  size_t bytes = 0;
  for (auto _ : state) {
    abic::g4::Encoder e;
    e.begin(p->width);
    for (int32_t y = 0; y < p->height; ++y) {
      e.put(p->rows.data() + p->pitch() * static_cast<size_t>(y));
    }
    const std::vector<uint8_t> strip = e.finish();
    bytes = strip.size();
    benchmark::DoNotOptimize(strip.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void encode_abic(benchmark::State& state, const Page* p) {
  std::vector<uint8_t> out(static_cast<size_t>(abic_encode_bound(p->width, p->height)));
  int32_t len = 0;
  for (auto _ : state) {
    len = static_cast<int32_t>(out.size());
    if (abic_encode(p->rows.data(), 1, p->width, p->height, out.data(), &len) != 0) {
      state.SkipWithError("abic_encode failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(len);
}

std::vector<Page> pages;

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i <= 8; ++i) {
    abic_pages::Image image;
    const std::string path = std::string(ABIC_CORPUS_DIR) + "/ccitt" + std::to_string(i) + ".pbm";
    if (!abic_pages::read_pnm(path, &image) || image.maxval != 1) continue;
    pages.push_back({"ccitt" + std::to_string(i), image.width, image.height, image.data});
  }
  pages.push_back({"page_like_600dpi", 4960, 7016, abic_pages::page_like(4960, 7016, 1)});
  for (const Page& p : pages) {
    GenericRegionEncoder fast(GenericRegionEncoder::Path::fast);
    GenericRegionEncoder plain(GenericRegionEncoder::Path::plain);
    if (jbig2_encode(p, fast) != jbig2_encode(p, plain)) {
      std::fprintf(stderr, "jbig2_bench: %s: the fast and plain streams differ\n", p.name.c_str());
      return 1;
    }
  }
  for (const Page& p : pages) {
    benchmark::RegisterBenchmark(("encode/" + p.name + "/jbig2_fast").c_str(), encode_jbig2, &p,
                                 GenericRegionEncoder::Path::fast, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("encode/" + p.name + "/jbig2_fast_nominal").c_str(), encode_jbig2,
                                 &p, GenericRegionEncoder::Path::fast, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("encode/" + p.name + "/jbig2_plain").c_str(), encode_jbig2, &p,
                                 GenericRegionEncoder::Path::plain, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("encode/" + p.name + "/g4").c_str(), encode_g4, &p)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("encode/" + p.name + "/abic").c_str(), encode_abic, &p)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
