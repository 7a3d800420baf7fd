// Size recovery: the widths of a search, spread over threads, each decoded through the height
// probe of the fast decoder until it ends exactly (padding allowed), runs out of data, reaches
// the row limit or its share of the work budget. Every exact end is proven by decoding the image
// and encoding it again; a proven fit is tested for its grey reading and scored as a page. The
// first width of the order keeps its rows as it decodes them, so that a fit there (the given
// width, or a fax page's) is proven without a second decode.
#include <abic/coder.h>
#include <abic/common.h>
#include <abic/probe.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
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

#include "../common/papers.h"
#include "args.h"
#include "fit_kind.h"
#include "image_coders.h"

namespace abic {

namespace {

constexpr int32_t kFaxWidths[] = {1728, 2048, 2432};

// The common widths in the order they are tried: fax, then for each resolution every paper
// upright, then every paper on its side; each side rounded and truncated, from its size in
// inches and from its size in whole points (as a renderer that works in points makes the page).
std::vector<int32_t> common_widths() {
  std::vector<int32_t> list(std::begin(kFaxWidths), std::end(kFaxWidths));
  const auto add = [&list](int32_t w) {
    if (w > 0 && std::find(list.begin(), list.end(), w) == list.end()) list.push_back(w);
  };
  for (const int32_t dpi : kPaperDpis) {
    for (const bool upright : {true, false}) {
      for (const Paper& p : kPapers) {
        for (const int32_t w :
             side_pixels(upright ? p.short_in : p.long_in, upright ? p.short_pt : p.long_pt, dpi)
                 .count) {
          add(w);
        }
      }
    }
  }
  return list;
}

// Below this width a code string ends exactly at some row count by chance far more often: its
// last bytes span many rows there. Such widths are tried last.
constexpr int32_t kNarrow = 16;

// The widths of a search in the order they are tried: the common ones, then kNarrow and up, then
// the narrow ones.
std::vector<int32_t> search_order(int32_t max_width) {
  static const std::vector<int32_t> common = common_widths();
  std::vector<int32_t> order;
  order.reserve(static_cast<size_t>(max_width));
  std::vector<bool> listed(static_cast<size_t>(max_width) + 1, false);
  for (const int32_t w : common) {
    if (w <= max_width) {
      order.push_back(w);
      listed[static_cast<size_t>(w)] = true;
    }
  }
  for (int32_t w = kNarrow; w <= max_width; ++w) {
    if (!listed[static_cast<size_t>(w)]) order.push_back(w);
  }
  for (int32_t w = 1; w < kNarrow && w <= max_width; ++w) {
    if (!listed[static_cast<size_t>(w)]) order.push_back(w);
  }
  return order;
}

// The most zero bytes a code string ends in by itself.
constexpr int32_t kOwnZeros = 8;

// The most bytes of rows the first width keeps for its proof.
constexpr size_t kKeepBytes = size_t{256} << 20;
// The bytes of rows all the other widths keep at once: 4 MiB and 32 a byte of data (a page of
// text at 300 dpi is about 24 raster bytes a byte of its code). A raster beyond kKeepAgain is
// given back when its width is done, a smaller one kept for the thread's next width.
constexpr int64_t kKeepPoolFloor = int64_t{4} << 20;
constexpr int64_t kKeepPoolPerByte = 32;
constexpr size_t kKeepAgain = size_t{256} << 10;
// The largest raster a proof decodes (2^40 bytes: far beyond any page; the data's pixel bound
// limits it first).
constexpr int64_t kProofBytes = int64_t{1} << 40;

// The budget in pixel decisions for `length` bytes at `effort` (0: the default), at least 1; -1
// for none (effort below 0).
int64_t budget_for(int32_t length, double effort) {
  if (effort < 0) return -1;
  const double e = effort == 0 ? ABIC_PROBE_DEFAULT_EFFORT : effort;
  const double work = e * (static_cast<double>(ABIC_PROBE_WORK_FLOOR) +
                           static_cast<double>(ABIC_PROBE_WORK_PER_BYTE) * length);
  return std::clamp<int64_t>(std::llround(std::min(work, 9.0e18)), 1, INT64_MAX);
}

// The most pixel decisions one width decodes within that budget.
// A paper width's share grows with its page: at least the coded rows of the tallest grey page
// of the paper table at that width (4 x its height), so that a page of few bytes a pixel (a
// sparse page at 600 or 1200 dpi) is reached within the default effort.
int64_t width_share(int32_t length, double effort, int64_t budget, int32_t width) {
  const double e = effort == 0 ? ABIC_PROBE_DEFAULT_EFFORT : effort;
  double work = e * (static_cast<double>(ABIC_PROBE_WIDTH_FLOOR) +
                     static_cast<double>(ABIC_PROBE_WIDTH_PER_BYTE) * length);
  const int64_t rows = tallest_paper_rows(width);
  if (rows > 0) work = std::max(work, e * 4.0 * static_cast<double>(width) * rows);
  return std::clamp<int64_t>(std::llround(std::min(work, 9.0e18)), 1, budget);
}

// Where the data's tail of zero bytes starts (0 for data of zero bytes only).
int32_t nonzero_end(const uint8_t* data, int32_t length) {
  int32_t end = length;
  while (end > 0 && data[end - 1] == 0) --end;
  return end;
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

// One row of a plane as big-endian 64-bit words, pixel 0 in the top bit of word 0 and the pad
// bits cleared.
void row_words(const uint8_t* row, int32_t width, size_t pitch, uint64_t* words) {
  const size_t n = (static_cast<size_t>(width) + 63) / 64;
  for (size_t i = 0; i < n; ++i) {
    const size_t at = 8 * i;
    words[i] = load_be(row + at, std::min<size_t>(8, pitch - at));
  }
  if ((width & 63) != 0) words[n - 1] &= ~(~uint64_t{0} >> (width & 63));
}

// The column steps of a row (pixel x differs from pixel x - 1; never at x = 0).
void steps_of(const uint64_t* w, size_t n, uint64_t* s) {
  uint64_t carry = 0;
  for (size_t i = 0; i < n; ++i) {
    s[i] = w[i] ^ ((w[i] >> 1) | carry);
    carry = w[i] << 63;
  }
  s[0] &= ~uint64_t{0} >> 1;
}

// The measures of the grey test but the tie ratio. Where plane 0 is the same all around a pixel
// (its 3 x 3 neighbourhood), the lower planes of a picture drawn in black and white with grey
// edges (a rendered document: white is level 15, Gray code 1000, black level 0, code 0000) are
// 0, and they are set on the edges, where the grey pixels are; in four parts of a bi-level page
// the lower "planes" do not care where plane 0 changes. The lift is how much likelier a lower
// plane is set where plane 0 changes nearby than where it does not; it is measured at the same
// place and with plane 0 taken `offset` rows away, since parts of a page can share their layout
// (text lines, rules and borders) at any offset, a picture's planes only at the same place.
// Also whether the planes have two levels only. Rows are sampled evenly beyond 4 M pixels a
// plane.
struct EdgeCounts {
  double lower_steps = 0;
  double here[4] = {0, 0, 0, 0};    // pixels: mixed and lower set, mixed, flat and lower set, flat
  double offset[4] = {0, 0, 0, 0};  // the same with plane 0 taken `offset` rows away
  // The tie ratio's counts with the lower plane of each pair taken `offset` rows away: steps of
  // the upper plane without the tie, and how many chance would give.
  double tie_loose_offset = 0, tie_expected_offset = 0;
  bool lower_empty = true;
  double plane0_ones = 0, pixels = 0;
};

[[gnu::always_inline]] inline EdgeCounts count_edges_body(const uint8_t* stack, int32_t width,
                                                          int32_t grey_height) {
  EdgeCounts c;
  const size_t pitch = static_cast<size_t>((static_cast<int64_t>(width) + 7) / 8);
  const size_t plane = pitch * static_cast<size_t>(grey_height);
  const size_t n = (static_cast<size_t>(width) + 63) / 64;
  const int64_t pixels = static_cast<int64_t>(width) * grey_height;
  const int32_t step = static_cast<int32_t>(std::max<int64_t>(1, pixels / (int64_t{4} << 20)));
  // Far enough for other text lines and other parts of a picture; half the height of a short one.
  const int32_t offset = grey_height >= 32 ? std::max<int32_t>(16, grey_height / 8)
                                           : std::max<int32_t>(1, grey_height / 2);
  // The pixels of a row; the first and last columns have no neighbour on one side and are left
  // out, so that the lift is counted over whole neighbourhoods.
  std::vector<uint64_t> inside(n, ~uint64_t{0});
  if ((width & 63) != 0) inside[n - 1] = ~(~uint64_t{0} >> (width & 63));
  inside[0] &= ~uint64_t{0} >> 1;
  {
    const int32_t last = width - 1;
    inside[static_cast<size_t>(last) / 64] &= ~(uint64_t{1} << (63 - last % 64));
  }
  std::vector<uint64_t> words(n), lower(n), any(n), all(n), mixed_here(n), mixed_there(n), s(n);
  // Sets `mixed` to the pixels whose 3 x 3 neighbourhood in plane 0 is not all the same, about
  // row y (rows outside the plane repeat its edge rows).
  const auto mixed_at = [&](int32_t y, uint64_t* mixed) {
    std::fill(any.begin(), any.end(), 0);
    std::fill(all.begin(), all.end(), ~uint64_t{0});
    for (int32_t dy = -1; dy <= 1; ++dy) {
      const int32_t r = std::clamp(y + dy, 0, grey_height - 1);
      row_words(stack + pitch * static_cast<size_t>(r), width, pitch, words.data());
      uint64_t before = 0;
      for (size_t i = 0; i < n; ++i) {
        const uint64_t v = words[i];
        const uint64_t left = (v >> 1) | (before << 63);                         // pixel x - 1 at x
        const uint64_t right = (v << 1) | (i + 1 < n ? words[i + 1] >> 63 : 0);  // x + 1
        before = v;
        any[i] |= v | left | right;
        all[i] &= v & left & right;
      }
    }
    for (size_t i = 0; i < n; ++i) mixed[i] = any[i] & ~all[i];
  };
  const auto tally = [&](const uint64_t* mixed, double* t) {
    for (size_t i = 0; i < n; ++i) {
      const uint64_t m = mixed[i] & inside[i], f = ~mixed[i] & inside[i];
      t[0] += std::popcount(m & lower[i]);
      t[1] += std::popcount(m);
      t[2] += std::popcount(f & lower[i]);
      t[3] += std::popcount(f);
    }
  };
  for (int32_t y = 0; y < grey_height; y += step) {
    std::fill(lower.begin(), lower.end(), 0);
    for (int k = 1; k <= 3; ++k) {
      const uint8_t* row = stack + plane * static_cast<size_t>(k) + pitch * static_cast<size_t>(y);
      row_words(row, width, pitch, words.data());
      steps_of(words.data(), n, s.data());
      for (size_t i = 0; i < n; ++i) {
        lower[i] |= words[i];
        c.lower_steps += std::popcount(s[i]);
      }
    }
    for (size_t i = 0; i < n && c.lower_empty; ++i) c.lower_empty = lower[i] == 0;
    mixed_at(y, mixed_here.data());
    tally(mixed_here.data(), c.here);
    const int32_t away = y + offset < grey_height ? y + offset : y - offset;
    if (away >= 0) {
      mixed_at(away, mixed_there.data());
      tally(mixed_there.data(), c.offset);
      // Planes 0 and 1, 1 and 2: the upper plane's steps at row y, the lower plane's pixel pairs
      // (x - 1 and x both 1) at row `away`.
      for (int k = 0; k < 2; ++k) {
        row_words(stack + plane * static_cast<size_t>(k) + pitch * static_cast<size_t>(y), width,
                  pitch, words.data());
        steps_of(words.data(), n, s.data());
        row_words(stack + plane * static_cast<size_t>(k + 1) + pitch * static_cast<size_t>(away),
                  width, pitch, words.data());
        double edges = 0, tied = 0, ones = 0;
        uint64_t carry = 0;
        for (size_t i = 0; i < n; ++i) {
          uint64_t both = words[i] & ((words[i] >> 1) | carry);
          carry = words[i] << 63;
          if (i == 0) both &= ~uint64_t{0} >> 1;
          edges += std::popcount(s[i]);
          tied += std::popcount(s[i] & both);
          ones += std::popcount(both);
        }
        c.tie_loose_offset += edges - tied;
        c.tie_expected_offset += edges * (1.0 - ones / std::max(1, width - 1));
      }
    }
    row_words(stack + pitch * static_cast<size_t>(y), width, pitch, words.data());
    for (size_t i = 0; i < n; ++i) c.plane0_ones += std::popcount(words[i]);
    c.pixels += width;
  }
  // Rows not sampled may still hold lower-plane pixels.
  if (c.lower_empty && step > 1) {
    for (size_t i = plane; i < 4 * plane && c.lower_empty; ++i) c.lower_empty = stack[i] == 0;
  }
  return c;
}

// The counts with the processor's own bit count where it has one, as count_ties.
#if ABIC_FAST_BMI
[[gnu::noinline]] __attribute__((target("popcnt"))) EdgeCounts count_edges_popcnt(
    const uint8_t* stack, int32_t width, int32_t grey_height) {
  return count_edges_body(stack, width, grey_height);
}
#endif
[[gnu::noinline]] EdgeCounts count_edges_plain(const uint8_t* stack, int32_t width,
                                               int32_t grey_height) {
  return count_edges_body(stack, width, grey_height);
}
EdgeCounts count_edges(const uint8_t* stack, int32_t width, int32_t grey_height) {
#if ABIC_FAST_BMI
  if (fast_bmi_in_use()) return count_edges_popcnt(stack, width, grey_height);
#endif
  return count_edges_plain(stack, width, grey_height);
}

// How alike the four quarters of the tall reading are at the same place. A pixel of a plane is
// active where it differs from the pixel before it or the one above it. The four planes of one
// picture are active together wherever the picture has an edge of more than one level, and never
// together where it changes by one level (a Gray-code step changes one plane); four parts of a
// bi-level page are active together only as much as their layout makes them, which a shift of a
// few pixels keeps: rows of text stay rows under a shift across, margins and columns stay under
// a shift down. So the pixels active in two planes at once, summed over the six pairs of planes,
// are counted at the same place and with the lower plane of each pair shifted by each of
// kQuarterShifts pixels across and down; a periodic pattern (a halftone's screen) lines up again
// under a shift that is a multiple of its period, which the set covers up to 10 pixels. Rows are
// sampled evenly beyond 4 M pixels a plane.
constexpr int32_t kQuarterShifts[] = {5, 6, 7, 8, 9, 10, 12, 16};

struct QuarterCounts {
  double here = 0;           // active in both planes at the same place
  double shifted_most = 0;   // the most of those over the shifts
  double shifted_least = 0;  // the fewest of those over the shifts
};

[[gnu::always_inline]] inline QuarterCounts count_quarters_body(const uint8_t* stack, int32_t width,
                                                                int32_t grey_height) {
  QuarterCounts q;
  const size_t pitch = static_cast<size_t>((static_cast<int64_t>(width) + 7) / 8);
  const size_t plane = pitch * static_cast<size_t>(grey_height);
  const size_t n = (static_cast<size_t>(width) + 63) / 64;
  const size_t rows = static_cast<size_t>(grey_height);
  // The active pixels of each plane as words, row by row.
  std::vector<uint64_t> active(4 * n * rows);
  std::vector<uint64_t> words(n), above(n), s(n);
  for (int k = 0; k < 4; ++k) {
    for (size_t y = 0; y < rows; ++y) {
      row_words(stack + plane * static_cast<size_t>(k) + pitch * y, width, pitch, words.data());
      steps_of(words.data(), n, s.data());
      uint64_t* out = active.data() + (static_cast<size_t>(k) * rows + y) * n;
      for (size_t i = 0; i < n; ++i) out[i] = s[i] | (y > 0 ? words[i] ^ above[i] : 0);
      above.swap(words);
    }
  }
  const auto row_of = [&](int k, size_t y) {
    return active.data() + (static_cast<size_t>(k) * rows + y) * n;
  };
  constexpr size_t kShifts = std::size(kQuarterShifts);
  // Each count with the pixels it compared, so that shifts that compare fewer pixels (the
  // columns shifted out, the rows with none d rows away) are scaled to as many as `here`.
  double across[kShifts] = {}, down[kShifts] = {};
  double across_pixels[kShifts] = {}, down_pixels[kShifts] = {}, here_pixels = 0;
  const int64_t pixels = static_cast<int64_t>(width) * grey_height;
  const size_t step = static_cast<size_t>(std::max<int64_t>(1, pixels / (int64_t{4} << 20)));
  for (int a = 0; a < 4; ++a) {
    for (int b = a + 1; b < 4; ++b) {
      for (size_t y = 0; y < rows; y += step) {
        const uint64_t* u = row_of(a, y);
        const uint64_t* l = row_of(b, y);
        for (size_t i = 0; i < n; ++i) q.here += std::popcount(u[i] & l[i]);
        here_pixels += width;
        for (size_t j = 0; j < kShifts; ++j) {
          // The lower plane moved right by d pixels: its pixel x - d against pixel x.
          const size_t d = static_cast<size_t>(kQuarterShifts[j]);
          const size_t whole = d / 64, bits = d % 64;
          for (size_t i = whole; i < n; ++i) {
            uint64_t v = l[i - whole] >> bits;
            if (bits != 0 && i > whole) v |= l[i - whole - 1] << (64 - bits);
            across[j] += std::popcount(u[i] & v);
          }
          across_pixels[j] += std::max<double>(0, width - static_cast<double>(d));
          // The lower plane taken d rows away (below, or above near the bottom).
          const size_t away = y + d < rows ? y + d : (y >= d ? y - d : SIZE_MAX);
          if (away == SIZE_MAX) continue;
          const uint64_t* w = row_of(b, away);
          for (size_t i = 0; i < n; ++i) down[j] += std::popcount(u[i] & w[i]);
          down_pixels[j] += width;
        }
      }
    }
  }
  q.shifted_most = 0;
  q.shifted_least = -1;
  for (size_t j = 0; j < kShifts; ++j) {
    // A shift counts when it compared at least half the pixels.
    for (const auto& [count, compared] :
         {std::pair{across[j], across_pixels[j]}, std::pair{down[j], down_pixels[j]}}) {
      if (compared <= 0 || compared * 2 < here_pixels) continue;
      const double v = count * here_pixels / compared;
      q.shifted_most = std::max(q.shifted_most, v);
      q.shifted_least = q.shifted_least < 0 ? v : std::min(q.shifted_least, v);
    }
  }
  q.shifted_least = std::max(q.shifted_least, 0.0);
  return q;
}

// The counts with the processor's own bit count where it has one, as count_ties.
#if ABIC_FAST_BMI
[[gnu::noinline]] __attribute__((target("popcnt"))) QuarterCounts count_quarters_popcnt(
    const uint8_t* stack, int32_t width, int32_t grey_height) {
  return count_quarters_body(stack, width, grey_height);
}
#endif
[[gnu::noinline]] QuarterCounts count_quarters_plain(const uint8_t* stack, int32_t width,
                                                     int32_t grey_height) {
  return count_quarters_body(stack, width, grey_height);
}
QuarterCounts count_quarters(const uint8_t* stack, int32_t width, int32_t grey_height) {
#if ABIC_FAST_BMI
  if (fast_bmi_in_use()) return count_quarters_popcnt(stack, width, grey_height);
#endif
  return count_quarters_plain(stack, width, grey_height);
}

// How much likelier a lower plane is set where plane 0 is mixed than where it is flat, from the
// four counts of a tally; 0 without pixels of either, kMaxLift when none is set where flat.
constexpr double kMaxLift = 1000;
double lift_of(const double* t) {
  if (t[1] <= 0 || t[3] <= 0 || t[0] <= 0) return 0;
  if (t[2] <= 0) return kMaxLift;
  return std::min(kMaxLift, (t[0] / t[1]) / (t[2] / t[3]));
}

// The grey test's thresholds (top of probe.h).
constexpr double kTieExact = 0.35;       // tie ratio at most this: grey, or ...
constexpr double kTieGrey = 0.5;         // ... at most this ...
constexpr double kTieOverOffset = 0.45;  // ... when also at most this times the ratio at the offset
constexpr double kTieBilevel = 0.6;      // tie ratio at least this, or ...
constexpr double kTieNearOffset = 0.8;   // ... at least this times the ratio at the offset: no tie
constexpr double kLegacyTie = 0.6;       // abic_planes_look_grey's own threshold
constexpr double kLiftGrey = 6.0;        // edge lift at least this: grey ...
constexpr double kLiftOverOffset = 2.0;  // ... when also this many times the lift at the offset
constexpr double kLiftBilevel = 3.5;     // edge lift at most this: not grey by the lift
constexpr double kSigmas = 4.0;
constexpr double kMinCount = 32;  // set lower-plane pixels on plane 0's edges, for the lift
// Steps for either measure to count at all, and grey rows for the lift to count towards grey.
constexpr double kMinSteps = 64;
constexpr int32_t kMinLiftRows = 32;
constexpr double kQuarterGrey = 1.8;      // quarters active together at least this x shifted: grey
constexpr double kQuarterApart = 0.35;    // ... or at most this x the fewest shifted: grey
constexpr double kQuarterPlain = 1.25;    // at most this x shifted, and ...
constexpr double kQuarterPlainLow = 0.7;  // ... at least this x the fewest: no sign of grey

int32_t grey_test(const uint8_t* stack, int32_t width, int32_t grey_height, abic_grey_stats* out) {
  abic_grey_stats st{};
  double loose = 0, expected = 0;
  if (fast_bmi_in_use()) {
    count_ties_popcnt(stack, width, grey_height, &loose, &expected);
  } else {
    count_ties_plain(stack, width, grey_height, &loose, &expected);
  }
  const EdgeCounts e = count_edges(stack, width, grey_height);
  const QuarterCounts q = count_quarters(stack, width, grey_height);
  st.quarter_ratio = q.shifted_most > 0 ? q.here / q.shifted_most : (q.here > 0 ? kMaxLift : 1.0);
  st.quarter_apart = q.shifted_least > 0 ? q.here / q.shifted_least : 1.0;
  st.tie_expected = expected;
  st.tie_ratio = expected > 0 ? loose / expected : 1.0;
  st.edge_lift = lift_of(e.here);
  st.edge_lift_offset = lift_of(e.offset);
  // Set lower-plane pixels where plane 0 is mixed, against chance.
  const double all_pixels = e.here[1] + e.here[3];
  st.edge_expected = all_pixels > 0 ? (e.here[0] + e.here[2]) * e.here[1] / all_pixels : 0;
  st.lower_steps = e.lower_steps;
  st.two_level = e.lower_empty && e.plane0_ones * 2 >= e.pixels && e.pixels > 0 ? 1 : 0;
  // Without rows at the offset (a short picture) the tie is judged by its ratio alone.
  st.tie_ratio_offset =
      e.tie_expected_offset > 0 ? e.tie_loose_offset / e.tie_expected_offset : 1.0;
  const bool tie_grey =
      (st.tie_ratio <= kTieExact ||
       (st.tie_ratio <= kTieGrey && st.tie_ratio <= kTieOverOffset * st.tie_ratio_offset)) &&
      expected - loose >= kSigmas * std::sqrt(expected);
  // Without rows at the offset the lift cannot be told from a shared layout, and a short stack
  // may repeat a layout at its own height: there it does not count.
  const bool lift_grey =
      grey_height >= kMinLiftRows && e.offset[1] + e.offset[3] > 0 && st.edge_lift >= kLiftGrey &&
      st.edge_lift >= kLiftOverOffset * st.edge_lift_offset && e.here[0] >= kMinCount &&
      e.here[0] - st.edge_expected >= kSigmas * std::sqrt(st.edge_expected);
  // The quarters alike at the same place beyond what any shift gives, or apart there as the
  // planes of a smooth picture are, clear of chance by kSigmas.
  const bool quarter_grey = grey_height >= kMinLiftRows &&
                            ((q.here >= kMinCount && st.quarter_ratio >= kQuarterGrey &&
                              q.here - q.shifted_most >= kSigmas * std::sqrt(q.shifted_most)) ||
                             (q.shifted_least >= kMinSteps && st.quarter_apart <= kQuarterApart &&
                              q.shifted_least - q.here >= kSigmas * std::sqrt(q.shifted_least)));
  if (tie_grey || lift_grey || quarter_grey || st.two_level != 0) {
    st.outcome = ABIC_GREY_YES;
  } else {
    // Clearly a page's parts: the tie measured and absent (or too few steps to tell a picture),
    // and the lift absent or explained by a layout that the offset shares (or the lower planes
    // nearly empty under a plane 0 that is mostly 0, as the bottom of a bi-level page is).
    const bool no_tie = expected < kMinSteps || st.tie_ratio >= kTieBilevel ||
                        st.tie_ratio >= kTieNearOffset * st.tie_ratio_offset;
    const bool no_lift = e.lower_steps >= kMinSteps ? st.edge_lift <= kLiftBilevel ||
                                                          st.edge_lift <= 1.5 * st.edge_lift_offset
                                                    : e.plane0_ones * 2 < e.pixels;
    // And the quarters no more alike at the same place than shifted (or too few active pixels
    // to tell).
    const bool no_quarter =
        grey_height < kMinLiftRows || q.shifted_most < kMinSteps ||
        (st.quarter_ratio <= kQuarterPlain && st.quarter_apart >= kQuarterPlainLow);
    st.outcome = no_tie && no_lift && no_quarter ? ABIC_GREY_NO : ABIC_GREY_UNSURE;
  }
  if (out != nullptr) *out = st;
  return st.outcome;
}

// The page score: the bits of the raster under a static model of 12 pixels over three rows, per
// bit of the code string's share of those pixels. Rows are sampled evenly beyond 1 M pixels.
double page_score(const uint8_t* raster, int32_t width, int32_t rows, int64_t code_bytes) {
  const size_t pitch = static_cast<size_t>((static_cast<int64_t>(width) + 7) / 8);
  const int64_t pixels = static_cast<int64_t>(width) * rows;
  if (pixels <= 0 || code_bytes <= 0) return 0;
  const int32_t step = static_cast<int32_t>(std::max<int64_t>(1, pixels / (int64_t{1} << 20)));
  std::vector<uint32_t> counts(2 * 4096, 0);
  // The rows y, y - 1 and y - 2 as one byte a pixel, with 3 white pixels past the right edge
  // (rows above the raster are white).
  const size_t w = static_cast<size_t>(width);
  std::vector<uint8_t> here(w + 3, 0), above(w + 3, 0), above2(w + 3, 0);
  const auto unpack = [&](int32_t y, std::vector<uint8_t>& out) {
    if (y < 0) {
      std::fill(out.begin(), out.end(), uint8_t{0});
      return;
    }
    const uint8_t* row = raster + pitch * static_cast<size_t>(y);
    for (size_t x = 0; x < w; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1u;
  };
  double sampled = 0;
  for (int32_t y = 0; y < rows; y += step) {
    unpack(y, here);
    unpack(y - 1, above);
    unpack(y - 2, above2);
    // The window: bits 0-3 the row's pixels x-1..x-4, bits 4-8 the row above at x+2..x-2, bits
    // 9-11 the row two above at x+1..x-1.
    uint32_t cur = 0;
    uint32_t up = (static_cast<uint32_t>(above[0]) << 1 | above[1]) & 31u;
    uint32_t up2 = above2[0];
    for (size_t x = 0; x < w; ++x) {
      up = ((up << 1) | above[x + 2]) & 31u;
      up2 = ((up2 << 1) | above2[x + 1]) & 7u;
      const uint32_t ctx = (cur & 15u) | (up << 4) | (up2 << 9);
      const uint32_t b = here[x];
      ++counts[2 * ctx + b];
      cur = (cur << 1) | b;
    }
    sampled += width;
  }
  double bits = 0;
  for (uint32_t ctx = 0; ctx < 4096; ++ctx) {
    const double n0 = counts[2 * ctx], n1 = counts[2 * ctx + 1], n = n0 + n1;
    if (n == 0) continue;
    bits += n * std::log2(n) - (n0 > 0 ? n0 * std::log2(n0) : 0) -
            (n1 > 0 ? n1 * std::log2(n1) : 0) + 0.5 * std::log2(n + 1);
  }
  const double code_bits =
      8.0 * static_cast<double>(code_bytes) * sampled / static_cast<double>(pixels);
  return bits / code_bits;
}

// What the proof of one fit found.
struct Proof {
  int32_t rc = ABIC_ERR_TRAILING_DATA;  // 0: proven
  int32_t padding = 0;
  int32_t grey = ABIC_GREY_NONE;
  bool blank = false;
  double score = 0;
};

// Proves `rows` rows at `width`: decodes them (or takes the rows the probe kept), encodes them
// again and compares with the data, a tail of zero bytes allowed. A proven fit is also tested
// for its grey reading (rows a multiple of 4, unless `grey_known`) and scored.
Proof prove(const uint8_t* data, int32_t length, int32_t width, int32_t rows, const KeptRows* kept,
            bool rank, bool grey_known) {
  Proof p;
  const size_t pitch = static_cast<size_t>((static_cast<int64_t>(width) + 7) / 8);
  if (static_cast<int64_t>(pitch) * rows > kProofBytes) {
    p.rc = ABIC_ERR_NO_MEMORY;
    return p;
  }
  const size_t bytes = pitch * static_cast<size_t>(rows);
  std::unique_ptr<uint8_t[], KeptRows::Free> own;
  const uint8_t* raster = nullptr;
  if (kept != nullptr && kept->raster != nullptr && kept->rows >= rows) {
    raster = kept->raster.get();
  } else {
    own.reset(static_cast<uint8_t*>(std::calloc(bytes, 1)));
    if (own == nullptr) {
      p.rc = ABIC_ERR_NO_MEMORY;
      return p;
    }
    const int32_t rc =
        decode_checked_fast(fast_bmi_in_use(), data, length, own.get(), 1, width, rows);
    if (rc == ABIC_ERR_TRUNCATED) {
      p.rc = rc;
      return p;
    }
    raster = own.get();
  }
  // The re-encoding can equal the data only if it fits in the data's length.
  std::unique_ptr<uint8_t[], KeptRows::Free> again(
      static_cast<uint8_t*>(std::malloc(static_cast<size_t>(std::max(length, 1)))));
  if (again == nullptr) {
    p.rc = ABIC_ERR_NO_MEMORY;
    return p;
  }
  int32_t len = length;
  if (encode_fast(raster, 1, width, rows, again.get(), &len) != 0) return p;
  if (std::memcmp(again.get(), data, static_cast<size_t>(len)) != 0) return p;
  for (int32_t i = len; i < length; ++i) {
    if (data[i] != 0) return p;
  }
  p.rc = 0;
  p.padding = length - len;
  if (!rank) return p;
  p.blank = std::all_of(raster, raster + bytes, [](uint8_t b) { return b == 0; });
  if (!grey_known && rows % 4 == 0 && width >= 2) {
    p.grey = grey_test(raster, width, rows / 4, nullptr);
  } else if (grey_known) {
    p.grey = ABIC_GREY_YES;
  }
  p.score = page_score(raster, width, rows, len);
  return p;
}

// A fit: its place in the search order, its size in coded rows and its proof.
struct Fit {
  size_t index;
  int32_t width;
  int32_t rows;
  Proof proof;
};

// The search over the widths of `order`, shared by its threads.
class Search {
 public:
  Search(const uint8_t* data, int32_t length, int32_t probe_length, int32_t zero_from,
         const std::vector<int32_t>& order, int32_t max_rows, int64_t reach, double effort,
         int64_t budget, bool all, bool grey_only, bool rank)
      : data_(data),
        length_(length),
        probe_length_(probe_length),
        zero_from_(zero_from),
        order_(order),
        max_rows_(max_rows),
        reach_(reach),
        effort_(effort),
        budget_(budget),
        all_(all),
        grey_only_(grey_only),
        rank_(rank),
        cost_(order.size(), 0),
        cut_(order.size(), 0),
        kept_pool_(kKeepPoolFloor + kKeepPoolPerByte * static_cast<int64_t>(length)),
        finished_(order.size(), 0) {
    // When every width is decoded without a budget, the widest (the dearest) go first, so that
    // the threads end together. With a budget the widths are taken in the order itself, which
    // makes the widths tried the same on any number of threads.
    schedule_.resize(order_.size());
    for (size_t i = 0; i < schedule_.size(); ++i) schedule_[i] = i;
    if (all_ && budget_ < 0) {
      // On plain pointers: vector iterators would bring library symbols into the exports.
      std::sort(schedule_.data(), schedule_.data() + schedule_.size(),
                [this](size_t a, size_t b) { return order_[a] > order_[b]; });
    }
  }

  // One thread's work: widths taken in order until none are left, the budget is spent or (for
  // the first proven fit only) none is left before the best one found so far. `rows` holds two
  // rows of the widest width.
  void work(uint8_t* rows, std::atomic<bool>* stop, size_t slot, size_t until = SIZE_MAX) {
    for (;;) {
      size_t taken = 0;
      {
        // A search for the first fit takes a width only within a window past the first width
        // not yet done, a window that grows as the search goes deeper: the widths decoded
        // beside the one that turns out to be the answer are few when it comes early in the
        // order (the common widths), and a deep search still has every thread busy. Nor does it
        // take one while a width before it is leading (below).
        std::unique_lock<std::mutex> lock(mutex_);
        window_.wait(lock, [&] {
          const size_t next = next_.load();
          if (next >= until || next >= order_.size() || (!all_ && best_.load() < next) ||
              (budget_ >= 0 && spent_.load() >= budget_)) {
            return true;
          }
          return next < prefix_ + window() && hold_back() >= next;
        });
        // The first width alone (until 1) runs on one thread: nothing else takes a width then.
        if (next_.load() >= until) return;
        // Every width done so far comes before the next one, so what they spent is at most what
        // the widths before it cost: a width the budget leaves out is never started. Looked at
        // under the lock as the width is taken: once taken, widths after it may be done (and
        // spend) before this thread decodes it, which it must then still do.
        if (budget_ >= 0 && spent_.load() >= budget_) return;
        taken = next_.fetch_add(1);
      }
      if (taken >= order_.size()) return;
      const size_t i = schedule_[taken];
      if (!all_ && i > best_.load()) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        running_[slot] = i;
        progress_[slot]->store(0, std::memory_order_relaxed);
        stop->store(false);
        // A fit found between taking the index and this point.
        if (!all_ && i > best_.load()) return;
      }
      for (;;) {
        one_width(i, rows, stop, slot);
        std::unique_lock<std::mutex> lock(mutex_);
        if (paused_[slot] == 0 || best_.load() == i) break;
        // Stopped for a width before it that leads: what it found is dropped, and once no width
        // before it leads, it is decoded again from the top unless a fit before it is proven.
        // The decode is the same whenever it runs, so the search's result is too.
        paused_[slot] = 0;
        running_[slot] = SIZE_MAX;
        cut_[i] = 0;
        fits_.erase(
            std::remove_if(fits_.begin(), fits_.end(), [i](const Fit& f) { return f.index == i; }),
            fits_.end());
        window_.wait(lock, [&] { return best_.load() < i || hold_back() > i; });
        if (best_.load() < i) break;
        running_[slot] = i;
        progress_[slot]->store(0, std::memory_order_relaxed);
        stop->store(false);
      }
      spent_.fetch_add(cost_[i]);
      if (progress_fn_ != nullptr) {
        // Read under the hook's lock, so that the calls tell a work that never goes back.
        std::lock_guard<std::mutex> lock(progress_mutex_);
        progress_fn_(progress_user_, spent_.load(), budget_);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_[slot] = 0;
        running_[slot] = SIZE_MAX;
        if (cost_[i] > longest_done_) longest_done_ = cost_[i];
        finished_[taken] = 1;
        while (prefix_ < finished_.size() && finished_[prefix_] != 0) ++prefix_;
      }
      window_.notify_all();
    }
  }

  // A search for the first fit: the first width running that leads, SIZE_MAX when none does,
  // with the widths after it that are running stopped (to be decoded again if it is not proven).
  // A width leads once it has decoded more than twice what any finished width did (and 16
  // decisions a byte of data): a wrong width runs out of data within about as many decisions as
  // the data has bits, while the page's own width decodes all of its pixels, tens of times
  // more. Widths after a width that ends up proven are decoded in vain; so they wait. Called
  // with mutex_ held.
  size_t hold_back() {
    if (all_) return SIZE_MAX;
    const int64_t threshold = std::max<int64_t>(2 * longest_done_, int64_t{16} * probe_length_);
    size_t lead = SIZE_MAX;
    for (size_t s = 0; s < running_.size(); ++s) {
      const size_t at = running_[s];
      if (at == SIZE_MAX || at >= lead || paused_[s] != 0) continue;
      const int64_t decoded =
          static_cast<int64_t>(progress_[s]->load(std::memory_order_relaxed)) * order_[at];
      if (decoded > threshold) lead = at;
    }
    if (lead == SIZE_MAX) return lead;
    for (size_t s = 0; s < running_.size(); ++s) {
      if (running_[s] != SIZE_MAX && running_[s] > lead && paused_[s] == 0) {
        paused_[s] = 1;
        stops_[s]->store(true);
      }
    }
    return lead;
  }

  // How many widths past the first one not done may be taken: 2 at the start of the order, one
  // more for every 8 widths done; every width at once when all are searched.
  size_t window() const { return all_ ? SIZE_MAX / 2 : 2 + prefix_ / 2; }

  bool all() const { return all_; }

  // Whether no width is left to take: the first fit is proven at a width before every width not
  // yet taken, or the budget is spent.
  bool done() const {
    return next_.load() >= order_.size() || (!all_ && best_.load() < next_.load()) ||
           (budget_ >= 0 && spent_.load() >= budget_);
  }

  // The hook told the decisions of the widths done so far after each width.
  void set_progress(abic_probe_progress_fn fn, void* user) {
    progress_fn_ = fn;
    progress_user_ = user;
  }

  void add_slot(std::atomic<bool>* stop, std::atomic<int32_t>* progress) {
    stops_.push_back(stop);
    progress_.push_back(progress);
    paused_.push_back(0);
    kept_.emplace_back();
    running_.push_back(SIZE_MAX);
  }

  // The fits within the widths tried, in the order of the search, and what the search did.
  std::vector<Fit> fits(abic_probe_result* r) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t best = best_.load();
    size_t tried = 0;
    int64_t sum = 0;
    bool exhausted = false;
    for (size_t i = 0; i < order_.size(); ++i) {
      if (!all_ && best != SIZE_MAX && i > best) break;
      if (budget_ >= 0 && sum >= budget_) {
        exhausted = true;
        break;
      }
      sum += cost_[i];
      exhausted = exhausted || cut_[i] != 0;
      tried = i + 1;
    }
    std::vector<Fit> result;
    for (const Fit& f : fits_) {
      if (f.index < tried) result.push_back(f);
    }
    std::sort(result.data(), result.data() + result.size(), [](const Fit& a, const Fit& b) {
      return a.index != b.index ? a.index < b.index : a.rows < b.rows;
    });
    r->widths_tried = static_cast<int32_t>(tried);
    r->widths_in_search = static_cast<int32_t>(order_.size());
    r->work = sum;
    r->budget = budget_;
    // A proven fit ends a search for the first one: the budget did not stop it then.
    const bool found = !all_ && best != SIZE_MAX && best < tried;
    r->budget_exhausted = exhausted && !found ? 1 : 0;
    return result;
  }

 private:
  // Probes one width for its heights: every exact end is proven; a search for the first fit
  // stops at the first proven one, and otherwise the probe goes on from the row after each fit.
  void one_width(size_t i, uint8_t* rows, std::atomic<bool>* stop, size_t slot) {
    const int32_t width = order_[i];
    // Rows past the decode's reach cannot fit, and no width decodes more than its share of the
    // budget.
    int64_t limit = std::min<int64_t>(max_rows_, reach_ / width);
    bool budget_limits = false;
    const int64_t share = budget_ >= 0 ? width_share(length_, effort_, budget_, width) : INT64_MAX;
    if (share / width < limit) {
      limit = share / width;
      budget_limits = true;
    }
    const int32_t rows_here = static_cast<int32_t>(limit);
    // Every width keeps the rows that its proof reads, of a raster of at most kKeepBytes, so that
    // a fit is proven without decoding it a second time. The raster's pages are had as the rows
    // are decoded: a wrong width, which runs out of data within a few hundred rows, touches few.
    // The first width may keep up to kKeepBytes of rows; the others share kept_pool_, so that
    // the threads' rasters together stay in proportion to the data.
    KeptRows* kept = &kept_[slot];
    {
      const size_t pitch = static_cast<size_t>((static_cast<int64_t>(width) + 7) / 8);
      kept->limit_rows = static_cast<int32_t>(
          std::min<size_t>(static_cast<size_t>(std::max(rows_here, 0)), kKeepBytes / pitch));
      kept->pool = i == 0 ? nullptr : &kept_pool_;
    }
    int64_t cost = 0;
    ProbeLimits limits;
    limits.nonzero_end = zero_from_;
    limits.rows_seen = progress_[slot];
    while (limits.min_rows <= rows_here) {
      int32_t height = 0;
      const int32_t rc = probe_height_fast(fast_bmi_in_use(), data_, probe_length_, width,
                                           rows_here, rows, &height, stop, kept, &limits);
      cost += static_cast<int64_t>(limits.rows_done) * width;
      if (rc != 0) {
        if (budget_limits && limits.rows_done >= rows_here && !stop->load()) cut_[i] = 1;
        break;
      }
      limits.min_rows = height + 1;
      // Grey data is a stack of four planes: a row count that is no multiple of 4 is no grey fit.
      if (grey_only_ && height % 4 != 0) continue;
      const Proof proof = prove(data_, length_, width, height, kept, rank_, grey_only_);
      found(i, width, height, proof);
      if (proof.rc == 0 && !all_) break;
      if (stop->load()) break;
      if (budget_ >= 0 && cost >= share) {
        cut_[i] = 1;
        break;
      }
    }
    cost_[i] = cost;
    // A large raster goes back (to the pool) for the widths to come; a small one is used again.
    if (kept->capacity > kKeepAgain) {
      kept_pool_.fetch_add(kept->pooled);
      kept->pooled = 0;
      kept->raster.reset();
      kept->capacity = 0;
    }
  }

  void found(size_t index, int32_t width, int32_t rows, const Proof& proof) {
    std::lock_guard<std::mutex> lock(mutex_);
    fits_.push_back({index, width, rows, proof});
    if (proof.rc != 0 || all_ || index >= best_.load()) return;
    best_.store(index);
    // Widths after this one can no longer come first: their decodes end now.
    for (size_t s = 0; s < running_.size(); ++s) {
      if (running_[s] != SIZE_MAX && running_[s] > index) stops_[s]->store(true);
    }
  }

  const uint8_t* data_;
  int32_t length_;
  int32_t probe_length_;  // the bytes the probes read: the data less most of a tail of zeros
  int32_t zero_from_;
  const std::vector<int32_t>& order_;
  int32_t max_rows_;
  int64_t reach_;
  double effort_;
  int64_t budget_;
  bool all_;
  bool grey_only_;
  bool rank_;
  std::vector<int64_t> cost_;     // decisions each width decoded, written by its thread
  std::vector<uint8_t> cut_;      // 1: the budget cut the width's decode
  std::vector<size_t> schedule_;  // the order of `order_`'s places in which widths are taken
  std::atomic<size_t> next_{0};
  std::atomic<size_t> best_{SIZE_MAX};
  std::atomic<int64_t> spent_{0};
  std::mutex mutex_;
  std::vector<Fit> fits_;
  std::vector<std::atomic<bool>*> stops_;
  std::vector<std::atomic<int32_t>*> progress_;  // rows decoded of the width running, by slot
  std::vector<uint8_t> paused_;  // 1: the slot's width was stopped for one before it that leads
  std::vector<KeptRows> kept_;   // the rows each slot's probes keep for their proofs
  int64_t longest_done_ = 0;     // the most decisions a finished width decoded
  abic_probe_progress_fn progress_fn_ = nullptr;
  void* progress_user_ = nullptr;
  std::mutex progress_mutex_;       // one call of the hook at a time
  std::atomic<int64_t> kept_pool_;  // bytes the rasters of kept rows may grow by, but the first's
  std::vector<size_t> running_;
  std::vector<uint8_t> finished_;  // by place in the schedule: 1 once the width is done
  size_t prefix_ = 0;              // the places before it are all done
  std::condition_variable window_;
};

// Runs the search on `threads` threads (the calling one included). False when memory could not
// be had.
bool run_search(Search& search, int32_t widest, unsigned threads) {
  const size_t row_bytes = static_cast<size_t>((static_cast<int64_t>(widest) + 7) / 8);
  std::vector<std::vector<uint8_t>> rows;
  std::unique_ptr<std::atomic<bool>[]> stops;
  std::unique_ptr<std::atomic<int32_t>[]> progress;
  try {
    rows.resize(threads);
    for (auto& r : rows) r.resize(2 * row_bytes);
    stops.reset(new std::atomic<bool>[threads]);
    progress.reset(new std::atomic<int32_t>[threads]);
    for (unsigned t = 0; t < threads; ++t) {
      stops[t].store(false);
      progress[t].store(0);
      search.add_slot(&stops[t], &progress[t]);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // A search for the first fit tries the first width of the order alone before the others
  // start: most data is a page at that width (a fax page, or the width given), and it is proven
  // there at the cost of one decode and one encode, with no other width decoded in vain beside
  // it. The widths tried and the answer are the same as with every thread at once.
  if (!search.all() && threads > 1) {
    search.work(rows[0].data(), &stops[0], 0, 1);
    if (search.done()) return true;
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

// The page score by which another proven size must trail the first for no tie.
constexpr double kScoreMargin = 0.1;

// The widths a search tries: the one given, or the search's order up to max_width; none that a
// decode of the data cannot complete a row of (`reach` pixels).
std::vector<int32_t> widths_to_try(int32_t width, int32_t max_width, int64_t reach) {
  std::vector<int32_t> order = width > 0 ? std::vector<int32_t>{width} : search_order(max_width);
  order.erase(std::remove_if(order.begin(), order.end(), [reach](int32_t w) { return w > reach; }),
              order.end());
  return order;
}

// The candidates of a search's fits, in its order: each proven fit as the reading it more likely
// is first (bi-level or grey) and then the other, where its rows allow both; with
// `list_rejected`, the fits whose proof failed after them all. Counts those in r->rejected and
// sets r->tie where the first proven fit does not stand out.
void list_candidates(const std::vector<Fit>& fits, bool grey_only, bool list_rejected,
                     std::vector<abic_candidate>* out, abic_probe_result* r) {
  std::vector<abic_candidate> rejected;
  const Fit* first = nullptr;
  for (const Fit& fit : fits) {
    if (fit.proof.rc != 0) {
      ++r->rejected;
      if (list_rejected) {
        rejected.push_back({fit.width, fit.rows, ABIC_KIND_BILEVEL, 0, 0, ABIC_GREY_NONE, 0});
      }
      continue;
    }
    const Proof& p = fit.proof;
    const abic_candidate bilevel{fit.width, fit.rows, ABIC_KIND_BILEVEL, 1, p.padding,
                                 p.grey,    p.score};
    const abic_candidate grey{fit.width, fit.rows / 4, ABIC_KIND_GREY, 1,
                              p.padding, p.grey,       p.score};
    const int32_t kind =
        grey_only || fit.rows % 4 != 0 ? ABIC_KIND_BILEVEL : fit_kind(fit.width, fit.rows, p.grey);
    if (first == nullptr) {
      first = &fit;
      if (p.blank) r->tie = 1;
      if (!grey_only && fit.rows % 4 == 0 && kind == kKindUnknown) r->tie = 1;
    } else if (fit.proof.score < first->proof.score + kScoreMargin) {
      r->tie = 1;
    }
    if (grey_only) {
      out->push_back(grey);
    } else if (fit.rows % 4 != 0) {
      out->push_back(bilevel);
    } else if (kind == ABIC_KIND_GREY || (kind == kKindUnknown && p.grey == ABIC_GREY_YES)) {
      out->push_back(grey);
      out->push_back(bilevel);
    } else {
      out->push_back(bilevel);
      out->push_back(grey);
    }
  }
  out->insert(out->end(), rejected.begin(), rejected.end());
}

// A search and its candidates: the common part of abic_probe and abic_probe_sizes. `effort` -1
// searches without a budget; `rank` tests and scores the proven fits.
int32_t run_probe(const uint8_t* data, int32_t length, int32_t width, int32_t max_width,
                  int32_t max_height, uint32_t flags, int32_t threads, double effort,
                  bool padding_allowed, std::vector<abic_candidate>* out, abic_probe_result* r,
                  abic_probe_progress_fn progress = nullptr, void* user = nullptr) {
  const bool all = (flags & ABIC_PROBE_ALL) != 0;
  const bool grey_only = (flags & ABIC_PROBE_GREY) != 0;
  const int32_t max_rows = grey_only ? 4 * max_height : max_height;
  const int64_t budget = budget_for(length, effort);
  r->budget = budget;
  // Data of zero bytes only is the code of nothing.
  const int32_t zero_from = nonzero_end(data, length);
  if (zero_from == 0) return 0;
  const int32_t code_end = padding_allowed ? zero_from : length;
  // A code string ends in at most a few zero bytes of its own (its termination writes out the
  // code register, three bytes, and maybe a stuffed byte), so the probes read no further than
  // kOwnZeros bytes into a tail of zeros: a wrong width would decode the rest of the tail as
  // data. The proof compares the whole data.
  const int32_t probe_length =
      padding_allowed
          ? static_cast<int32_t>(std::min<int64_t>(length, int64_t{zero_from} + kOwnZeros))
          : length;

  std::vector<Fit> fits;
  try {
    // No decode of these bytes gets past abic_decode_pixel_bound pixels before it reads past
    // their end: a width wider than that cannot complete a row, and no width can fit more rows
    // than that many pixels fill.
    const int64_t reach = abic_decode_pixel_bound(probe_length);
    const std::vector<int32_t> order = widths_to_try(width, max_width, reach);
    if (order.empty()) return 0;
    unsigned workers = threads > 0 ? static_cast<unsigned>(threads)
                                   : std::max(1u, std::thread::hardware_concurrency());
    workers = static_cast<unsigned>(std::min<size_t>(workers, order.size()));
    Search search(data, length, probe_length, code_end, order, max_rows, reach, effort, budget, all,
                  grey_only, true);
    search.set_progress(progress, user);
    const int32_t widest = *std::max_element(order.data(), order.data() + order.size());
    if (!run_search(search, widest, workers)) return ABIC_ERR_NO_MEMORY;
    fits = search.fits(r);
  } catch (const std::bad_alloc&) {
    return ABIC_ERR_NO_MEMORY;
  }

  try {
    list_candidates(fits, grey_only, (flags & ABIC_PROBE_LIST_REJECTED) != 0, out, r);
  } catch (const std::bad_alloc&) {
    return ABIC_ERR_NO_MEMORY;
  }
  return 0;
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
  return loose <= abic::kLegacyTie * expected &&
                 expected - loose >= abic::kSigmas * std::sqrt(expected)
             ? 1
             : 0;
}

int32_t abic_grey_test(const uint8_t* plane_stack, int32_t width, int32_t grey_height,
                       abic_grey_stats* stats) {
  if (stats != nullptr) *stats = abic_grey_stats{};
  if (plane_stack == nullptr || width < 2 || grey_height < 1 || width > INT32_MAX - 7 ||
      grey_height > INT32_MAX / 4) {
    if (stats != nullptr) stats->outcome = ABIC_GREY_UNSURE;
    return ABIC_GREY_UNSURE;
  }
  try {
    return abic::grey_test(plane_stack, width, grey_height, stats);
  } catch (const std::bad_alloc&) {
    if (stats != nullptr) stats->outcome = ABIC_GREY_UNSURE;
    return ABIC_GREY_UNSURE;
  }
}

int64_t abic_probe_budget(int32_t compressed_length, double effort) {
  if (compressed_length < 0 || !(effort >= 0 && effort <= ABIC_PROBE_MAX_EFFORT)) return -1;
  return abic::budget_for(compressed_length, effort);
}

int32_t abic_prove_size(const uint8_t* compressed_input, int32_t compressed_length, int32_t width,
                        int32_t rows, int32_t* padding) {
  if (padding != nullptr) *padding = 0;
  if (padding == nullptr || !abic::data_args_ok(compressed_input, compressed_length) || width < 1 ||
      width > INT32_MAX - 7 || rows < 1) {
    return ABIC_ERR_ARGUMENT;
  }
  const int64_t pitch = (static_cast<int64_t>(width) + 7) / 8;
  if (pitch * rows > abic::kProofBytes) return ABIC_ERR_ARGUMENT;
  // More pixels than the data can decode to: cut short whatever the bytes.
  if (static_cast<int64_t>(width) * rows > abic_decode_pixel_bound(compressed_length)) {
    return ABIC_ERR_TRUNCATED;
  }
  if (abic::nonzero_end(compressed_input, compressed_length) == 0) return ABIC_ERR_TRAILING_DATA;
  abic::Proof p;
  try {
    p = abic::prove(compressed_input, compressed_length, width, rows, nullptr, false, false);
  } catch (const std::bad_alloc&) {
    return ABIC_ERR_NO_MEMORY;
  }
  if (p.rc == 0) *padding = p.padding;
  return p.rc;
}

int32_t abic_probe_sizes(const uint8_t* compressed_input, int32_t compressed_length,
                         const abic_probe_options* options, abic_candidate* candidates,
                         int32_t capacity, abic_probe_result* result) {
  return abic_probe_sizes_progress(compressed_input, compressed_length, options, candidates,
                                   capacity, result, nullptr, nullptr);
}

int32_t abic_probe_sizes_progress(const uint8_t* compressed_input, int32_t compressed_length,
                                  const abic_probe_options* options, abic_candidate* candidates,
                                  int32_t capacity, abic_probe_result* result,
                                  abic_probe_progress_fn progress, void* user) {
  if (result != nullptr) *result = abic_probe_result{};
  if (options == nullptr || result == nullptr ||
      !abic::data_args_ok(compressed_input, compressed_length) || capacity < 0 ||
      (candidates == nullptr && capacity > 0)) {
    return ABIC_ERR_ARGUMENT;
  }
  const abic_probe_options& o = *options;
  if (o.width < 0 || o.width > INT32_MAX - 7 || o.max_width < 0 || o.max_width > INT32_MAX - 7 ||
      o.max_height < 0 || o.max_height > ABIC_PROBE_MAX_ROWS ||
      (o.flags & ~(ABIC_PROBE_ALL | ABIC_PROBE_GREY | ABIC_PROBE_LIST_REJECTED)) != 0 ||
      o.threads < 0 || !(o.effort >= 0 && o.effort <= ABIC_PROBE_MAX_EFFORT)) {
    return ABIC_ERR_ARGUMENT;
  }
  const int32_t max_width = o.max_width > 0 ? o.max_width : ABIC_PROBE_DEFAULT_MAX_WIDTH;
  const int32_t max_height = o.max_height > 0 ? o.max_height : ABIC_PROBE_DEFAULT_MAX_HEIGHT;
  std::vector<abic_candidate> found;
  const int32_t rc =
      abic::run_probe(compressed_input, compressed_length, o.width, max_width, max_height, o.flags,
                      o.threads, o.effort, true, &found, result, progress, user);
  if (rc != 0) {
    *result = abic_probe_result{};
    return rc;
  }
  const size_t total = std::min<size_t>(found.size(), INT32_MAX);
  for (size_t i = 0; i < total && i < static_cast<size_t>(capacity); ++i) candidates[i] = found[i];
  result->count = static_cast<int32_t>(total);
  return 0;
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
  std::vector<abic_candidate> found;
  abic_probe_result r{};
  // No budget: the work is bounded by the widths and the rows, as it always was here.
  const int32_t rc = abic::run_probe(compressed_input, compressed_length, width, max_width,
                                     max_height, flags, threads, -1, false, &found, &r);
  if (rc != 0) return rc;
  const size_t total = std::min<size_t>(found.size(), INT32_MAX);
  for (size_t i = 0; i < total && i < static_cast<size_t>(capacity); ++i) {
    candidates[i] = {found[i].width, found[i].height, found[i].kind};
  }
  *count = static_cast<int32_t>(total);
  return 0;
}

}  // extern "C"
