// Size recovery speed: abic_probe on the code strings of the corpus images and of a generated
// page at a width that is no common page width, against one plain decode of the same image.
// "first" stops at the first width that fits (as abic probe and abic decode without a size do),
// "width" is given the width, "all" lists every fit over widths 1 to 20000 (run once: it is the
// cost of the whole search, every wrong width decoded until its data runs out or the row limit).
// "sizes/..." runs the budgeted search (abic_probe_sizes at the default effort), once each: on
// the corpus, on the producer-made pages of tests/abic/make_producer_pages.sh (the folder the
// tests make, or ABIC_PRODUCER_PAGES), and on data it must refuse (random bytes of 10 KB to
// 10 MB, a fax page with its last byte cut); cpu_s counts the CPU time of all its threads, and
// cpu_over_decode sets it against one decode of the page at its size.
#include <benchmark/benchmark.h>

#include <abic/abic.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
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

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The CPU seconds of one decode of the data at its size (a mean over at least 0.05 s of them).
double decode_cpu(const std::vector<uint8_t>& code, int32_t width, int32_t rows) {
  std::vector<uint8_t> raster(static_cast<size_t>((width + 7) / 8) * static_cast<size_t>(rows));
  int runs = 0;
  const double cpu0 = cpu_seconds();
  double spent = 0;
  do {
    std::fill(raster.begin(), raster.end(), uint8_t{0});
    abic_decode(code.data(), static_cast<int32_t>(code.size()), raster.data(), 1, width, rows);
    ++runs;
    spent = cpu_seconds() - cpu0;
  } while (spent < 0.05);
  return spent / runs;
}

// One budgeted search; `want_width` 0: the data must fit nothing. For a page, cpu_over_decode
// is the search's CPU time (all its threads) over one decode's at the page's size.
void run_sizes(benchmark::State& state, const std::vector<uint8_t>* code, int32_t want_width,
               int32_t want_height, int32_t want_kind) {
  abic_probe_options o{};
  abic_candidate found[8];
  abic_probe_result r{};
  const double cpu0 = cpu_seconds();
  for (auto _ : state) {
    abic_probe_sizes(code->data(), static_cast<int32_t>(code->size()), &o, found, 8, &r);
  }
  const double cpu = cpu_seconds() - cpu0;
  state.counters["cpu_s"] = cpu;
  if (want_width != 0 && state.iterations() > 0) {
    const int32_t rows = want_kind == ABIC_KIND_GREY ? 4 * want_height : want_height;
    state.counters["cpu_over_decode"] =
        cpu / static_cast<double>(state.iterations()) / decode_cpu(*code, want_width, rows);
  }
  state.counters["widths"] = r.widths_tried;
  state.counters["tie"] = r.tie;
  if (want_width == 0) {
    if (r.count != 0) state.SkipWithError("data that fits nothing got a size");
    return;
  }
  if (r.count == 0 || found[0].width != want_width || found[0].height != want_height ||
      found[0].kind != want_kind) {
    state.SkipWithError("the first candidate is not the true size and kind");
  }
}

struct Named {
  std::string name;
  int32_t width, height, kind;
  std::vector<uint8_t> code;
};

std::vector<Named>& refusals_and_pages() {
  static std::vector<Named> all;
  return all;
}

void load_sizes() {
  for (const size_t n : {size_t{10000}, size_t{100000}, size_t{1000000}, size_t{10000000}}) {
    std::mt19937 rng(static_cast<uint32_t>(n));
    std::vector<uint8_t> noise(n);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    refusals_and_pages().push_back({"refuse/random_" + std::to_string(n), 0, 0, 0, noise});
  }
  for (const Coded& c : images()) {
    if (c.name == "ccitt1.pbm") {
      std::vector<uint8_t> cut = c.code;
      cut.pop_back();
      refusals_and_pages().push_back({"refuse/ccitt1_cut", 0, 0, 0, cut});
    }
    const bool grey = c.name == "sandra.pgm";
    refusals_and_pages().push_back({"corpus/" + c.name, c.width, grey ? c.rows / 4 : c.rows,
                                    grey ? ABIC_KIND_GREY : ABIC_KIND_BILEVEL, c.code});
  }
  const char* env = std::getenv("ABIC_PRODUCER_PAGES");
  const std::string dir = env != nullptr ? env : ABIC_PRODUCER_PAGES;
  std::ifstream list(dir + "/pages.txt");
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string name, kind;
    fields >> name >> kind;
    abic_pages::Image img;
    if (!abic_pages::read_pnm(dir + "/" + name, &img)) continue;
    const size_t before = images().size();
    if (img.maxval == 1) {
      add(name, img.width, img.height, img.data);
    } else {
      const int32_t grey_pitch = (4 * img.width + 7) / 8;
      std::vector<uint8_t> grey(static_cast<size_t>(grey_pitch) * static_cast<size_t>(img.height));
      for (int32_t y = 0; y < img.height; ++y) {
        for (int32_t x = 0; x < img.width; ++x) {
          const int v = (img.data[static_cast<size_t>(y) * static_cast<size_t>(img.width) +
                                  static_cast<size_t>(x)] *
                             15 +
                         img.maxval / 2) /
                        img.maxval;
          grey[static_cast<size_t>(y * grey_pitch + x / 2)] |=
              static_cast<uint8_t>(x % 2 == 0 ? v << 4 : v);
        }
      }
      std::vector<uint8_t> stack(static_cast<size_t>((img.width + 7) / 8) *
                                 static_cast<size_t>(4 * img.height));
      gray4_to_bilevel(grey.data(), stack.data(), 1, img.width, img.height);
      add(name, img.width, 4 * img.height, stack);
    }
    if (images().size() == before) continue;
    // Moved out of the corpus list: these get the budgeted search alone.
    Coded c = images().back();
    images().pop_back();
    refusals_and_pages().push_back({"producer/" + name, img.width, img.height,
                                    img.maxval == 1 ? ABIC_KIND_BILEVEL : ABIC_KIND_GREY,
                                    std::move(c.code)});
  }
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
  load_sizes();
  for (const Named& n : refusals_and_pages()) {
    const Named* p = &n;
    benchmark::RegisterBenchmark(
        ("sizes/" + n.name).c_str(),
        [p](benchmark::State& s) { run_sizes(s, &p->code, p->width, p->height, p->kind); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
