// Papers and resolutions: the one table behind the size search's order of widths, the probe's
// paper-height evidence for a page's kind, and the resolution given to a page nobody gave one.
// Header only, so that the codec and the image and document code use it without linking each
// other.
#ifndef ABIC_COMMON_PAPERS_H
#define ABIC_COMMON_PAPERS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace abic {

// A paper: its sides in inches (from the size in mm or inches) and in whole points, upright
// (short side first), as a renderer that works in points makes the page.
struct Paper {
  const char* name;
  double short_in, long_in;
  int32_t short_pt, long_pt;
};

inline constexpr double kMmInch = 1.0 / 25.4;

// In the order the size search tries them.
inline constexpr Paper kPapers[] = {
    {"A4", 210 * kMmInch, 297 * kMmInch, 595, 842},
    {"Letter", 8.5, 11.0, 612, 792},
    {"A3", 297 * kMmInch, 420 * kMmInch, 842, 1191},
    {"Legal", 8.5, 14.0, 612, 1008},
    {"A5", 148 * kMmInch, 210 * kMmInch, 420, 595},
    {"B4", 250 * kMmInch, 353 * kMmInch, 709, 1001},
};

// The resolutions pages are made at, in the order the size search tries them.
inline constexpr int32_t kPaperDpis[] = {300, 200, 600, 400, 150, 100, 240, 1200};

// How far a side in pixels may be from the pixel counts a paper's side makes at a resolution
// (rounded and truncated, from its size in inches and in whole points) and still be that side:
// producers round, truncate or add a pixel.
inline constexpr int32_t kPaperSlack = 1;

// The pixel counts one side makes at `dpi`: rounded and truncated, from inches and from points.
// Some of the four may be the same.
struct SidePixels {
  int32_t count[4];
};

inline SidePixels side_pixels(double inches, int32_t points, int32_t dpi) {
  const double exact = inches * dpi;
  const double from_points = static_cast<double>(points) * dpi / 72.0;
  return {{static_cast<int32_t>(std::lround(exact)), static_cast<int32_t>(std::lround(from_points)),
           static_cast<int32_t>(std::floor(exact + 1e-9)),
           static_cast<int32_t>(std::floor(from_points + 1e-9))}};
}

// Whether `pixels` is that side at `dpi`, within kPaperSlack.
inline bool side_is(double inches, int32_t points, int32_t dpi, int64_t pixels) {
  for (const int32_t c : side_pixels(inches, points, dpi).count) {
    if (pixels >= c - kPaperSlack && pixels <= c + kPaperSlack) return true;
  }
  return false;
}

// A paper at a resolution that a width (or a whole page) is.
struct PaperFit {
  const Paper* paper;
  int32_t dpi;
  bool upright;  // the width is the paper's short side
};

// The first paper and resolution in the table's order (resolutions first, then papers, upright
// before on its side) whose width this is, or none.
inline std::optional<PaperFit> paper_of_width(int64_t width) {
  for (const int32_t dpi : kPaperDpis) {
    for (const bool upright : {true, false}) {
      for (const Paper& p : kPapers) {
        if (side_is(upright ? p.short_in : p.long_in, upright ? p.short_pt : p.long_pt, dpi,
                    width)) {
          return PaperFit{&p, dpi, upright};
        }
      }
    }
  }
  return std::nullopt;
}

// The first paper and resolution in the same order of which width and height are both sides (at
// the same resolution, upright or on its side), or none.
inline std::optional<PaperFit> paper_of_page(int64_t width, int64_t height) {
  for (const int32_t dpi : kPaperDpis) {
    for (const bool upright : {true, false}) {
      for (const Paper& p : kPapers) {
        const double across = upright ? p.short_in : p.long_in;
        const double down = upright ? p.long_in : p.short_in;
        const int32_t across_pt = upright ? p.short_pt : p.long_pt;
        const int32_t down_pt = upright ? p.long_pt : p.short_pt;
        if (side_is(across, across_pt, dpi, width) && side_is(down, down_pt, dpi, height)) {
          return PaperFit{&p, dpi, upright};
        }
      }
    }
  }
  return std::nullopt;
}

// The most rows a page of this width has as any paper and resolution of the table (upright or on
// its side), within kPaperSlack; 0 for a width that is no paper's.
inline int64_t tallest_paper_rows(int64_t width) {
  int64_t most = 0;
  for (const int32_t dpi : kPaperDpis) {
    for (const bool upright : {true, false}) {
      for (const Paper& p : kPapers) {
        if (!side_is(upright ? p.short_in : p.long_in, upright ? p.short_pt : p.long_pt, dpi,
                     width)) {
          continue;
        }
        for (const int32_t c :
             side_pixels(upright ? p.long_in : p.short_in, upright ? p.long_pt : p.short_pt, dpi)
                 .count) {
          most = std::max<int64_t>(most, c + kPaperSlack);
        }
      }
    }
  }
  return most;
}

}  // namespace abic

#endif
