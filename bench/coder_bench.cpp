// Encode and decode speed in Mpixel/s, fast and per-pixel forms, on a generated page-like raster,
// on generated rows of a million pixels and on the corpus pages when the corpus folder is there
// (the eight pages stacked into one, as the comparison script does, and each page on its own). For
// 4-bit grey, on a generated 300 dpi text page: the plane split and merge in each of their forms,
// the image coders on the plane stack, and the raw entry points that do both.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <abic/coder.h>
#include <abic/common.h>
#include <abic/convert.h>
#include <abic/global_memory.h>
#include <abic/raw.h>
#include "abic/image_coders.h"
#include "bench/pages.h"
#include "convert/gray4_forms.h"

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

enum class Decode { plain, fast, checked };

void run_decode(benchmark::State& state, const Page* p, Decode form) {
  std::vector<uint8_t> out(p->raster.size());
  int32_t rc = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::fill(out.begin(), out.end(), 0);
    state.ResumeTiming();
    const int32_t len = static_cast<int32_t>(p->code.size());
    rc = form == Decode::fast
             ? abic::decode_fast(p->code.data(), len, out.data(), 1, p->width, p->height)
         : form == Decode::plain
             ? abic::decode_plain(p->code.data(), len, out.data(), 1, p->width, p->height)
             : abic_decode_checked(p->code.data(), len, out.data(), 1, p->width, p->height);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out.data());
  }
  if (out != p->raster) state.SkipWithError("decoded raster differs from the page");
  if (rc != 0) state.SkipWithError("the code string did not end exactly with the page");
  const double pixels = static_cast<double>(p->width) * p->height;
  state.counters["Mpixel"] = benchmark::Counter(
      pixels * 1e-6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The height probe at the page's width: one decoding pass keeping two rows.
void run_probe(benchmark::State& state, const Page* p) {
  int32_t height = 0;
  for (auto _ : state) {
    const int32_t rc =
        abic_probe_height(p->code.data(), static_cast<int32_t>(p->code.size()), p->width, &height);
    benchmark::DoNotOptimize(rc);
  }
  if (height != p->height) state.SkipWithError("the probe found another height");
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

// Rows of 2^20 pixels, every second one white and the others holding a speck every 1000 pixels or
// so: each speck ends a batch of the decoder under a row above that stays white to its end, which
// is where the cost of looking ahead along the row above shows.
std::vector<uint8_t> wide_specks(int32_t width, int32_t height) {
  const int32_t pitch = (width + 7) / 8;
  std::vector<uint8_t> r(static_cast<size_t>(pitch) * static_cast<size_t>(height), 0);
  uint32_t seed = 12345;
  for (int32_t y = 1; y < height; y += 2) {
    for (int32_t x = 0;;) {
      seed = seed * 1103515245u + 12345u;
      x += 500 + static_cast<int32_t>((seed >> 8) % 1000);
      if (x >= width) break;
      r[static_cast<size_t>(y) * pitch + static_cast<size_t>(x >> 3)] |=
          static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
  return r;
}

void load_pages() {
  add_page({"generated_1728x2376", 1728, 2376, abic_pages::page_like(1728, 2376, 1), {}});
  add_page({"wide_specks_1048576x32", 1 << 20, 32, wide_specks(1 << 20, 32), {}});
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

// A 4-bit grey page at alignment 4, as the host filters pass it.
constexpr int32_t kGreyAlign = 4;

struct GreyPage {
  std::string name;
  int32_t width;
  int32_t height;
  std::vector<uint8_t> grey;   // the grey raster, bytes after each row's last pixel 0
  std::vector<uint8_t> stack;  // its plane stack
  std::vector<uint8_t> code;   // the plane stack's code string
};

std::vector<GreyPage>& grey_pages() {
  static std::vector<GreyPage> all;
  return all;
}

// A grey raster of `values` (one value 0..15 a pixel, row after row) at `align`, the bytes after
// each row's last pixel 0.
std::vector<uint8_t> pack_grey(const std::vector<uint8_t>& values, int32_t width, int32_t height,
                               int32_t align) {
  const int32_t gpitch = byte_pitch(4 * width, align);
  std::vector<uint8_t> grey(static_cast<size_t>(gpitch) * static_cast<size_t>(height), 0);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t v = values[static_cast<size_t>(y) * width + static_cast<size_t>(x)];
      grey[static_cast<size_t>(y) * gpitch + static_cast<size_t>(x / 2)] |=
          static_cast<uint8_t>(x % 2 == 0 ? v << 4 : v);
    }
  }
  return grey;
}

std::vector<uint8_t> plane_stack(const std::vector<uint8_t>& grey, int32_t width, int32_t height,
                                 int32_t align) {
  std::vector<uint8_t> stack(4 * static_cast<size_t>(byte_pitch(width, align)) * height);
  abic::gray4_to_bilevel_plain(grey.data(), stack.data(), align, width, height);
  return stack;
}

// The plane stack also goes to the coder benchmarks, at alignment 1 as the other pages; its code
// string is that of the stack at any alignment, which only moves rows in memory.
void add_grey_page(const std::string& name, int32_t width, int32_t height,
                   const std::vector<uint8_t>& values) {
  GreyPage g{name, width, height, pack_grey(values, width, height, kGreyAlign), {}, {}};
  g.stack = plane_stack(g.grey, width, height, kGreyAlign);
  add_page({name + "_planes",
            width,
            4 * height,
            plane_stack(pack_grey(values, width, height, 1), width, height, 1),
            {}});
  g.code = pages().back().code;
  grey_pages().push_back(std::move(g));
}

enum class GreyForm { plain, baseline, bmi };

const char* name_of(GreyForm f) {
  return f == GreyForm::plain ? "plain" : f == GreyForm::baseline ? "baseline" : "bmi";
}

void set_pixel_rate(benchmark::State& state, const GreyPage* g) {
  const double pixels = static_cast<double>(g->width) * g->height;
  state.counters["Mpixel"] = benchmark::Counter(
      pixels * 1e-6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void run_split(benchmark::State& state, const GreyPage* g, GreyForm form) {
  std::vector<uint8_t> out(g->stack.size());
  const auto split = form == GreyForm::plain      ? abic::gray4_to_bilevel_plain
                     : form == GreyForm::baseline ? abic::gray4_to_bilevel_baseline
                                                  : abic::gray4_to_bilevel_bmi;
  for (auto _ : state) {
    split(g->grey.data(), out.data(), kGreyAlign, g->width, g->height);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (out != g->stack) state.SkipWithError("plane stack differs from the plain form's");
  set_pixel_rate(state, g);
}

void run_merge(benchmark::State& state, const GreyPage* g, GreyForm form) {
  std::vector<uint8_t> out(g->grey.size(), 0);
  for (auto _ : state) {
    if (form == GreyForm::plain) {
      abic::bilevel_to_gray4_plain(g->stack.data(), out.data(), kGreyAlign, g->width, g->height);
    } else {
      (form == GreyForm::baseline ? abic::bilevel_to_gray4_baseline : abic::bilevel_to_gray4_bmi)(
          g->stack.data(), out.data(), kGreyAlign, g->width, g->height, abic::GreyRowTail::keep);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (out != g->grey) state.SkipWithError("grey raster differs from the page");
  set_pixel_rate(state, g);
}

void release_block(uint8_t* address) {
  const HGLOBAL handle = GlobalHandle(address);
  GlobalUnlock(handle);
  GlobalFree(handle);
}

// The whole grey encode and decode of the library's raw entry points: conversion, coding and the
// result blocks.
void run_raw_encode(benchmark::State& state, const GreyPage* g) {
  int32_t length = 0;
  for (auto _ : state) {
    uint8_t* out = nullptr;
    if (CV_EncodeABIC(g->grey.data(), kGreyAlign, g->width, g->height, &out, &length, 0) != 1) {
      state.SkipWithError("encode failed");
      break;
    }
    benchmark::DoNotOptimize(out);
    release_block(out);
  }
  if (length != static_cast<int32_t>(g->code.size())) state.SkipWithError("code length differs");
  set_pixel_rate(state, g);
}

void run_raw_decode(benchmark::State& state, const GreyPage* g) {
  bool same = true;
  for (auto _ : state) {
    uint8_t* out = nullptr;
    if (CV_DecodeABIC(g->code.data(), static_cast<int32_t>(g->code.size()), &out, kGreyAlign,
                      g->width, g->height, 0) != 1) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out);
    same = same && std::equal(g->grey.begin(), g->grey.end(), out);
    release_block(out);
  }
  if (!same) state.SkipWithError("decoded grey raster differs from the page");
  set_pixel_rate(state, g);
}

void register_grey(const GreyPage* g) {
  std::vector<GreyForm> forms{GreyForm::plain, GreyForm::baseline};
  if (abic::fast_bmi_in_use()) forms.push_back(GreyForm::bmi);
  for (const GreyForm form : forms) {
    const std::string suffix = std::string(name_of(form)) + "/" + g->name;
    benchmark::RegisterBenchmark(("grey_split/" + suffix).c_str(), [g, form](benchmark::State& s) {
      run_split(s, g, form);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("grey_merge/" + suffix).c_str(), [g, form](benchmark::State& s) {
      run_merge(s, g, form);
    })->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark(("grey_raw_encode/" + g->name).c_str(), [g](benchmark::State& s) {
    run_raw_encode(s, g);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("grey_raw_decode/" + g->name).c_str(), [g](benchmark::State& s) {
    run_raw_decode(s, g);
  })->Unit(benchmark::kMillisecond);
}

}  // namespace

// Arguments that Google Benchmark does not take are further PBM files (bi-level pages) and PGM
// files (grey pages, scaled to 16 levels as the tool does) to measure.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  load_pages();
  add_grey_page("generated_grey_2550x3300", 2550, 3300, abic_pages::grey_page_like(2550, 3300, 2));
  for (int i = 1; i < argc; ++i) {
    abic_pages::Image img;
    if (!abic_pages::read_pnm(argv[i], &img)) {
      std::fprintf(stderr, "abic_bench: %s is not a readable PBM or PGM file\n", argv[i]);
      return 1;
    }
    std::string name = argv[i];
    name = name.substr(name.find_last_of('/') + 1);
    if (img.maxval == 1) {
      add_page({name, img.width, img.height, std::move(img.data), {}});
    } else {
      for (uint8_t& v : img.data) v = static_cast<uint8_t>((v * 15 + img.maxval / 2) / img.maxval);
      add_grey_page(name, img.width, img.height, img.data);
    }
  }
  for (const Page& p : pages()) {
    if (p.code.empty()) continue;
    const Page* pp = &p;
    for (const bool fast : {true, false}) {
      const std::string form = fast ? "fast" : "plain";
      benchmark::RegisterBenchmark(("encode/" + form + "/" + p.name).c_str(),
                                   [pp, fast](benchmark::State& s) { run_encode(s, pp, fast); })
          ->Unit(benchmark::kMillisecond);
      const Decode d = fast ? Decode::fast : Decode::plain;
      benchmark::RegisterBenchmark(("decode/" + form + "/" + p.name).c_str(),
                                   [pp, d](benchmark::State& s) { run_decode(s, pp, d); })
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("decode/checked/" + p.name).c_str(), [pp](benchmark::State& s) {
      run_decode(s, pp, Decode::checked);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("probe/" + p.name).c_str(), [pp](benchmark::State& s) {
      run_probe(s, pp);
    })->Unit(benchmark::kMillisecond);
  }
  for (const GreyPage& g : grey_pages()) register_grey(&g);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
