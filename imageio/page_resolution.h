// The resolution a page is put on paper at: the one given (a manifest's xdpi and ydpi, --dpi, the
// source file's), else one told from the page's size. ABIC data carries no resolution, so a
// document made from it needs a rule that gives common pages their real size on paper.
#ifndef ABIC_IMAGEIO_PAGE_RESOLUTION_H
#define ABIC_IMAGEIO_PAGE_RESOLUTION_H

#include <cstdint>
#include <optional>
#include <string>

namespace abic::imageio {

// Dots per inch across (x) and down (y).
struct Dpi {
  double x = 0;
  double y = 0;

  bool operator==(const Dpi& other) const { return x == other.x && y == other.y; }
};

// Where a page's resolution came from.
enum class DpiReason {
  given,         // from the caller (manifest, option or source file)
  fax_fine,      // a fax width: 8 dots/mm across, fine mode (7.7 lines/mm) down
  fax_standard,  // a fax width with the height of a standard-mode page (3.85 lines/mm)
  paper_width,   // the width of A4 or Letter paper at a common resolution
  default_200    // none of the above: 200 dpi
};

struct PageResolution {
  Dpi dpi;
  DpiReason reason = DpiReason::default_200;
  std::string paper;  // paper_width: "A4" or "Letter"; fax_*: the fax page's width, e.g. "A4"
};

// The largest resolution taken: a page one pixel wide is then still a millionth of an inch.
constexpr double kMaxDpi = 1e6;

// The resolution for a page of width x height pixels. A given one that is set (both values above
// 0) wins. Else: the fax widths (1728, 2048 and 2432 pixels: A4, B4 and A3 at 8 dots/mm) give
// 204 x 196 dpi, or 204 x 98 when the height is that of a whole standard-mode page (Letter, A4,
// Legal, B4 or A3 at 3.85 lines/mm, within 2%); a page of a paper at a resolution of the paper
// table (common/papers.h: the papers and resolutions the size search tries first; each side
// within a pixel of its rounded or truncated size from inches or whole points), else a width of
// one, gives that resolution both ways (the first in the table's order); any other page gets
// 200 dpi.
PageResolution page_resolution(int32_t width, int32_t height, const std::optional<Dpi>& given);

// A sentence part saying why, e.g. "fax width 1728 (A4), fine mode" or "A4 width at 300 dpi".
std::string dpi_reason_text(const PageResolution& resolution, int32_t width, int32_t height);

// A short name for the reason: "given", "fax-fine", "fax-standard", "paper-width", "default".
const char* dpi_reason_name(DpiReason reason);

// Reads a resolution as written on a command line or in a manifest: "N" (both ways) or "XxY",
// each a positive decimal number up to kMaxDpi. Returns an empty string or the reason.
std::string parse_dpi(const std::string& text, Dpi& dpi);

// Reads one resolution value: a positive decimal number up to kMaxDpi. Returns an empty string or
// the reason.
std::string parse_dpi_value(const std::string& text, double& value);

// The value as written in manifests and messages: an integer when whole, else up to 4 decimals.
std::string format_dpi_value(double value);

}  // namespace abic::imageio

#endif
