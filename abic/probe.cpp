// Size recovery: the widths of a search, spread over threads, each decoded through the height
// probe of the fast decoder until it ends exactly, runs out of data or reaches the row limit;
// then the readings of every fit, ranked by the pixels. The first width of the order keeps its
// rows as it decodes them, so that a fit there (the given width, or a fax page's) is ranked
// without a second decode.
#include <abic/coder.h>
#include <abic/common.h>
#include <abic/probe.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "args.h"
#include "image_coders.h"

namespace abic {

namespace {

// The page widths tried first, in this order: fax, then A4 (210 mm) and Letter (8.5 in) at 100,
// 150, 200, 300, 400 and 600 dpi.
constexpr int32_t kCommonWidths[] = {1728, 2048, 2432, 827,  850,  1240, 1275, 1654,
                                     1700, 2480, 2550, 3307, 3400, 4960, 5100};

// Below this width a code string ends exactly at some row count by chance far more often: its
// last bytes span many rows there. Such widths are tried last.
constexpr int32_t kNarrow = 16;

// The widths of a search in the order they are tried: the common ones, then kNarrow and up, then
// the narrow ones.
std::vector<int32_t> search_order(int32_t max_width) {
  std::vector<int32_t> order;
  order.reserve(static_cast<size_t>(max_width));
  const auto common = [](int32_t w) {
    return std::find(std::begin(kCommonWidths), std::end(kCommonWidths), w) !=
           std::end(kCommonWidths);
  };
  for (const int32_t w : kCommonWidths) {
    if (w <= max_width) order.push_back(w);
  }
  for (int32_t w = kNarrow; w <= max_width; ++w) {
    if (!common(w)) order.push_back(w);
  }
  for (int32_t w = 1; w < kNarrow && w <= max_width; ++w) order.push_back(w);
  return order;
}

// A width that fits: its place in the search order and the first height it fits at.
struct Fit {
  size_t index;
  int32_t width;
  int32_t height;
};

// The most bytes of rows held to rank a fit's two readings.
constexpr size_t kRankBytes = size_t{256} << 20;

// The search over the widths of `order`, shared by its threads.
class Search {
 public:
  Search(const uint8_t* data, int32_t length, const std::vector<int32_t>& order, int32_t max_rows,
         int64_t reach, bool all, bool grey_only)
      : data_(data),
        length_(length),
        order_(order),
        max_rows_(max_rows),
        reach_(reach),
        all_(all),
        grey_only_(grey_only) {
    // When every width is decoded, the widest (the dearest) go first, so that the threads end
    // together; the first fit is looked for in the order itself.
    schedule_.resize(order_.size());
    for (size_t i = 0; i < schedule_.size(); ++i) schedule_[i] = i;
    if (all_) {
      // On plain pointers: vector iterators would bring library symbols into the exports.
      std::sort(schedule_.data(), schedule_.data() + schedule_.size(),
                [this](size_t a, size_t b) { return order_[a] > order_[b]; });
    }
  }

  // One thread's work: widths taken in order until none are left (or, for the first fit only,
  // none before the best fit found so far). `rows` holds two rows of the widest width.
  void work(uint8_t* rows, std::atomic<bool>* stop, size_t slot) {
    for (;;) {
      const size_t taken = next_.fetch_add(1);
      if (taken >= order_.size()) return;
      const size_t i = schedule_[taken];
      if (!all_ && i > best_.load()) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        running_[slot] = i;
        stop->store(false);
        // A fit found between taking the index and this point.
        if (!all_ && i > best_.load()) return;
      }
      const int32_t width = order_[i];
      int32_t height = 0;
      // Rows past the decode's reach cannot fit.
      const int32_t rows_here = static_cast<int32_t>(std::min<int64_t>(max_rows_, reach_ / width));
      // The first width keeps the rows that ranking a fit there reads: three quarters of them,
      // of a raster of at most kRankBytes.
      KeptRows* kept = nullptr;
      if (i == 0) {
        const size_t pitch = static_cast<size_t>((static_cast<int64_t>(width) + 7) / 8);
        kept_.limit_rows = static_cast<int32_t>(
            std::min<size_t>(static_cast<size_t>(rows_here), kRankBytes / pitch));
        kept = &kept_;
      }
      const int32_t rc = probe_height_fast(fast_bmi_in_use(), data_, length_, width, rows_here,
                                           rows, &height, stop, kept);
      // Grey data is a stack of four planes: a row count that is no multiple of 4 is no grey fit.
      if (rc == 0 && height > 0 && (!grey_only_ || height % 4 == 0)) found(i, width, height);
    }
  }

  void add_slot(std::atomic<bool>* stop) {
    stops_.push_back(stop);
    running_.push_back(SIZE_MAX);
  }

  // The rows the first width of the order kept, handed over.
  KeptRows take_first_rows() { return std::move(kept_); }

  std::vector<Fit> fits() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Fit> result = fits_;
    std::sort(result.data(), result.data() + result.size(),
              [](const Fit& a, const Fit& b) { return a.index < b.index; });
    if (!all_ && result.size() > 1) result.erase(result.begin() + 1, result.end());
    return result;
  }

 private:
  void found(size_t index, int32_t width, int32_t height) {
    std::lock_guard<std::mutex> lock(mutex_);
    fits_.push_back({index, width, height});
    if (all_ || index >= best_.load()) return;
    best_.store(index);
    // Widths after this one can no longer come first: their decodes end now.
    for (size_t s = 0; s < running_.size(); ++s) {
      if (running_[s] != SIZE_MAX && running_[s] > index) stops_[s]->store(true);
    }
  }

  const uint8_t* data_;
  int32_t length_;
  const std::vector<int32_t>& order_;
  int32_t max_rows_;
  int64_t reach_;
  bool all_;
  bool grey_only_;
  std::vector<size_t> schedule_;  // the order of `order_`'s places in which widths are taken
  std::atomic<size_t> next_{0};
  std::atomic<size_t> best_{SIZE_MAX};
  std::mutex mutex_;
  std::vector<Fit> fits_;
  std::vector<std::atomic<bool>*> stops_;
  std::vector<size_t> running_;
  KeptRows kept_;
};

// Runs the search on `threads` threads (the calling one included). False when memory or a thread
// could not be had.
bool run_search(Search& search, int32_t widest, unsigned threads) {
  const size_t row_bytes = static_cast<size_t>((static_cast<int64_t>(widest) + 7) / 8);
  std::vector<std::vector<uint8_t>> rows;
  std::unique_ptr<std::atomic<bool>[]> stops;
  try {
    rows.resize(threads);
    for (auto& r : rows) r.resize(2 * row_bytes);
    stops.reset(new std::atomic<bool>[threads]);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (unsigned t = 0; t < threads; ++t) {
    stops[t].store(false);
    search.add_slot(&stops[t]);
  }
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) {
    try {
      pool.emplace_back([&, t] { search.work(rows[t].data(), &stops[t], t); });
    } catch (const std::system_error&) {
      break;  // fewer threads than asked: the same search, slower
    }
  }
  // The calling thread works too.
  search.work(rows[0].data(), &stops[0], 0);
  for (std::thread& t : pool) t.join();
  return true;
}

// Up to 8 bytes as one big-endian word from its top byte down; bytes not given read as 0.
inline uint64_t load_be(const uint8_t* p, size_t bytes) {
  uint64_t w = 0;
  if (bytes == 8) {
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w;
  }
  for (size_t i = 0; i < bytes; ++i) w |= static_cast<uint64_t>(p[i]) << (56 - 8 * i);
  return w;
}

[[gnu::always_inline]] inline void count_ties(const uint8_t* plane_stack, int32_t width,
                                              int32_t grey_height, double* loose,
                                              double* expected) {
  const size_t pitch = static_cast<size_t>((static_cast<int64_t>(width) + 7) / 8);
  const size_t plane = pitch * static_cast<size_t>(grey_height);
  // Over planes 0 and 1 (bits 3 and 2 of the Gray code) and planes 1 and 2: the column steps of
  // the upper plane (pixel x differs from pixel x - 1), how many of them have the lower plane 1 at
  // both pixels, and how often the lower plane is 1 at both pixels of any column step. 64 pixels
  // at a time: each pixel against the one before it, shifted in from the word before; the first
  // pixel of a row and the pad bits are masked off.
  for (int k = 0; k < 2; ++k) {
    const uint8_t* upper = plane_stack + plane * static_cast<size_t>(k);
    const uint8_t* lower = upper + plane;
    uint64_t edges = 0, tied = 0, ones = 0;
    for (int32_t y = 0; y < grey_height; ++y) {
      const uint8_t* u = upper + pitch * static_cast<size_t>(y);
      const uint8_t* l = lower + pitch * static_cast<size_t>(y);
      uint64_t u_carry = 0, l_carry = 0;
      for (size_t i = 0; i < pitch; i += 8) {
        const size_t bytes = std::min<size_t>(8, pitch - i);
        const uint64_t uw = load_be(u + i, bytes);
        const uint64_t lw = load_be(l + i, bytes);
        // Pixels 8 * i on that lie within the row.
        const int64_t inside = static_cast<int64_t>(width) - static_cast<int64_t>(8 * i);
        uint64_t mask = inside >= 64 ? ~uint64_t{0} : ~(~uint64_t{0} >> inside);
        if (i == 0) mask &= ~uint64_t{0} >> 1;
        const uint64_t step = (uw ^ ((uw >> 1) | u_carry)) & mask;
        const uint64_t both = (lw & ((lw >> 1) | l_carry)) & mask;
        // The compiler's bit count, which each build below compiles its own way.
        edges += static_cast<uint64_t>(__builtin_popcountll(step));
        tied += static_cast<uint64_t>(__builtin_popcountll(step & both));
        ones += static_cast<uint64_t>(__builtin_popcountll(both));
        u_carry = uw << 63;
        l_carry = lw << 63;
      }
    }
    const double pairs = static_cast<double>(width - 1) * static_cast<double>(grey_height);
    *loose += static_cast<double>(edges - tied);
    *expected += static_cast<double>(edges) * (1.0 - static_cast<double>(ones) / pairs);
  }
}

// The counts with the processor's own bit count where it has one (every processor that runs the
// BMI coders does); elsewhere the compiler's count is a call per word.
#if ABIC_FAST_BMI
[[gnu::noinline]] __attribute__((target("popcnt"))) void count_ties_popcnt(
    const uint8_t* plane_stack, int32_t width, int32_t grey_height, double* loose,
    double* expected) {
  count_ties(plane_stack, width, grey_height, loose, expected);
}
#endif
[[gnu::noinline]] void count_ties_plain(const uint8_t* plane_stack, int32_t width,
                                        int32_t grey_height, double* loose, double* expected) {
  count_ties(plane_stack, width, grey_height, loose, expected);
}
#if !ABIC_FAST_BMI
void count_ties_popcnt(const uint8_t* plane_stack, int32_t width, int32_t grey_height,
                       double* loose, double* expected) {
  count_ties_plain(plane_stack, width, grey_height, loose, expected);
}
#endif

// Decodes the first three planes of the fit's grey reading (three quarters of its rows) and tells
// whether they have the evidence; rows the probe kept from the top are read as they are. A raster
// too large to hold (more than kRankBytes) gives none.
int32_t decode_looks_grey(const uint8_t* data, int32_t length, int32_t width, int32_t rows,
                          const KeptRows* kept) {
  const size_t pitch = static_cast<size_t>((static_cast<int64_t>(width) + 7) / 8);
  const size_t bytes = pitch * static_cast<size_t>(rows / 4 * 3);
  if (bytes > kRankBytes) return 0;
  if (kept != nullptr && kept->rows >= rows / 4 * 3) {
    return abic_planes_look_grey(kept->raster.get(), width, rows / 4);
  }
  std::vector<uint8_t> raster;
  try {
    raster.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // Data is left after these rows: the status is ABIC_ERR_TRAILING_DATA.
  if (abic_decode_checked(data, length, raster.data(), 1, width, rows / 4 * 3) ==
      ABIC_ERR_TRUNCATED) {
    return 0;
  }
  return abic_planes_look_grey(raster.data(), width, rows / 4);
}

// True when the code string also fits `rows` rows at `width` (one whole decode).
bool fits_rows(const uint8_t* data, int32_t length, int32_t width, int32_t rows) {
  const size_t pitch = static_cast<size_t>((static_cast<int64_t>(width) + 7) / 8);
  const size_t bytes = pitch * static_cast<size_t>(rows);
  if (bytes > (size_t{256} << 20)) return false;
  std::vector<uint8_t> raster;
  try {
    raster.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return abic_decode_checked(data, length, raster.data(), 1, width, rows) == 0;
}

}  // namespace

}  // namespace abic

extern "C" {

int32_t abic_planes_look_grey(const uint8_t* plane_stack, int32_t width, int32_t grey_height) {
  if (plane_stack == nullptr || width < 2 || grey_height < 1 || width > INT32_MAX - 7 ||
      grey_height > INT32_MAX / 4) {
    return 0;
  }
  double loose = 0, expected = 0;
  if (abic::fast_bmi_in_use()) {
    abic::count_ties_popcnt(plane_stack, width, grey_height, &loose, &expected);
  } else {
    abic::count_ties_plain(plane_stack, width, grey_height, &loose, &expected);
  }
  // Steps without the tie, against how many there would be if the planes were unrelated. Slices
  // of a page or noise come out near 1 (0.85 to 1.06 on scanned documents), pictures far lower (a
  // step of one level is always tied; 0.32 on a photograph). The tie must also be clear of
  // chance: fewer untied steps than expected by four standard deviations at least.
  if (expected <= 0) return 0;
  return loose <= 0.6 * expected && expected - loose >= 4.0 * std::sqrt(expected) ? 1 : 0;
}

int32_t abic_probe(const uint8_t* compressed_input, int32_t compressed_length, int32_t width,
                   int32_t max_width, int32_t max_height, uint32_t flags, int32_t threads,
                   abic_size* candidates, int32_t capacity, int32_t* count) {
  if (count != nullptr) *count = 0;
  if (count == nullptr || !abic::data_args_ok(compressed_input, compressed_length) ||
      capacity < 0 || (candidates == nullptr && capacity > 0) || width < 0 ||
      width > INT32_MAX - 7 || (width == 0 && (max_width < 1 || max_width > INT32_MAX - 7)) ||
      max_height < 1 || max_height > ABIC_PROBE_MAX_ROWS ||
      (flags & ~(ABIC_PROBE_ALL | ABIC_PROBE_GREY)) != 0 || threads < 0) {
    return ABIC_ERR_ARGUMENT;
  }
  const bool all = (flags & ABIC_PROBE_ALL) != 0;
  const bool grey_only = (flags & ABIC_PROBE_GREY) != 0;
  const int32_t max_rows = grey_only ? 4 * max_height : max_height;

  std::vector<abic::Fit> fits;
  abic::KeptRows search_rows;
  // Any thread that could not be started leaves its widths to the others.
  try {
    // No decode of these bytes gets past abic_decode_pixel_bound pixels before it reads past
    // their end: a width wider than that cannot complete a row, and no width can fit more rows
    // than that many pixels fill.
    const int64_t reach = abic_decode_pixel_bound(compressed_length);
    std::vector<int32_t> order =
        width > 0 ? std::vector<int32_t>{width} : abic::search_order(max_width);
    order.erase(
        std::remove_if(order.begin(), order.end(), [reach](int32_t w) { return w > reach; }),
        order.end());
    if (order.empty()) return 0;
    unsigned workers = threads > 0 ? static_cast<unsigned>(threads)
                                   : std::max(1u, std::thread::hardware_concurrency());
    workers = static_cast<unsigned>(std::min<size_t>(workers, order.size()));
    abic::Search search(compressed_input, compressed_length, order, max_rows, reach, all,
                        grey_only);
    const int32_t widest = *std::max_element(order.data(), order.data() + order.size());
    if (!abic::run_search(search, widest, workers)) return ABIC_ERR_NO_MEMORY;
    fits = search.fits();
    if (!fits.empty() && fits[0].index == 0) search_rows = search.take_first_rows();
  } catch (const std::bad_alloc&) {
    return ABIC_ERR_NO_MEMORY;
  }

  std::vector<abic_size> found;
  try {
    for (const abic::Fit& fit : fits) {
      // The heights of this width: the first fit, and with ABIC_PROBE_ALL the row counts after it
      // that still end exactly (they stop at the first that does not).
      std::vector<int32_t> heights{fit.height};
      if (all) {
        for (int32_t rows = fit.height + 1; rows <= max_rows; ++rows) {
          if (!abic::fits_rows(compressed_input, compressed_length, fit.width, rows)) break;
          heights.push_back(rows);
        }
      }
      for (const int32_t rows : heights) {
        const bool grey_possible = rows % 4 == 0;
        if (grey_only) {
          if (grey_possible) found.push_back({fit.width, rows / 4, ABIC_KIND_GREY});
          continue;
        }
        const abic_size bilevel{fit.width, rows, ABIC_KIND_BILEVEL};
        if (!grey_possible) {
          found.push_back(bilevel);
          continue;
        }
        const abic_size grey{fit.width, rows / 4, ABIC_KIND_GREY};
        const abic::KeptRows* kept = fit.index == 0 ? &search_rows : nullptr;
        if (abic::decode_looks_grey(compressed_input, compressed_length, fit.width, rows, kept) !=
            0) {
          found.push_back(grey);
          found.push_back(bilevel);
        } else {
          found.push_back(bilevel);
          found.push_back(grey);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return ABIC_ERR_NO_MEMORY;
  }
  const size_t total = std::min<size_t>(found.size(), INT32_MAX);
  for (size_t i = 0; i < total && i < static_cast<size_t>(capacity); ++i) candidates[i] = found[i];
  *count = static_cast<int32_t>(total);
  return 0;
}

}  // extern "C"
