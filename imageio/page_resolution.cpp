// The resolution rule for pages whose resolution nobody gave.
#include "page_resolution.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "../common/papers.h"

namespace abic::imageio {

namespace {

// Settles the resolution of a page, puts the reason into words, and reads and prints dpi values.
// page_resolution tries its sources in a fixed order and returns at the first that fits; the
// reason it stores is what dpi_reason_text and dpi_reason_name later switch on. parse_dpi leaves
// each number to parse_dpi_value, and format_dpi_value writes the numbers in the messages of both
// halves. Nothing is kept between calls.
struct FaxWidth {
  int32_t width;
  const char* paper;
};

// The fax page widths at 8 dots/mm (1728 dots spans 215 mm, the A4 and Letter fax width).
constexpr FaxWidth kFaxWidths[] = {{1728, "A4"}, {2048, "B4"}, {2432, "A3"}};
constexpr double kFaxX = 204;
constexpr double kFaxFineY = 196;
constexpr double kFaxStandardY = 98;

// Page lengths in millimetres of the papers a fax is sent on: Letter, A4, Legal, B4, A3.
constexpr double kFaxPaperLengths[] = {279.4, 297, 355.6, 364, 420};
constexpr double kStandardLinesPerMm = 3.85;
constexpr double kStandardTolerance = 0.02;

// All five lengths are tried, whichever fax width matched. A4 gives 297 x 3.85 = 1143.45 lines,
// give or take 22.87, so heights 1121 to 1166 pass; an A4 page in fine mode, about 2287 lines, is
// beyond even A3's upper limit of 1649.
bool standard_mode_height(int32_t height) {
  for (double mm : kFaxPaperLengths) {
    const double lines = mm * kStandardLinesPerMm;
    if (std::fabs(height - lines) <= lines * kStandardTolerance) return true;
  }
  return false;
}

// One side at 0 or below makes the whole pair count as not given: 300 x 0 is dropped, not half
// used.
bool set(const std::optional<Dpi>& dpi) {
  return dpi.has_value() && dpi->x > 0 && dpi->y > 0;
}

}  // namespace

PageResolution page_resolution(int32_t width, int32_t height, const std::optional<Dpi>& given) {
  PageResolution r;
  if (set(given)) {
    r.dpi = *given;
    r.reason = DpiReason::given;
    return r;
  }
  // The width must match exactly, and a match returns whatever the height, so a page 1728 wide
  // never reaches the paper table while one of 1727 does.
  for (const FaxWidth& fax : kFaxWidths) {
    if (fax.width != width) continue;
    r.paper = fax.paper;
    if (standard_mode_height(height)) {
      r.dpi = {kFaxX, kFaxStandardY};
      r.reason = DpiReason::fax_standard;
    } else {
      r.dpi = {kFaxX, kFaxFineY};
      r.reason = DpiReason::fax_fine;
    }
    return r;
  }
  // A page that is a paper at a resolution of the table both ways, else a width that is one.
  std::optional<PaperFit> fit = paper_of_page(width, height);
  if (!fit) fit = paper_of_width(width);
  if (fit) {
    r.paper = fit->paper->name;
    r.dpi = {static_cast<double>(fit->dpi), static_cast<double>(fit->dpi)};
    r.reason = DpiReason::paper_width;
    return r;
  }
  r.dpi = {200, 200};
  r.reason = DpiReason::default_200;
  return r;
}

// The width and height serve only the wording and are not checked against `r`, so pass the ones
// page_resolution was given.
std::string dpi_reason_text(const PageResolution& r, int32_t width, int32_t height) {
  const std::string w = std::to_string(width);
  switch (r.reason) {
    case DpiReason::given:
      return "given";
    case DpiReason::fax_fine:
      return "fax width " + w + " (" + r.paper + " at 8 dots/mm), fine mode";
    case DpiReason::fax_standard:
      return "fax width " + w + " (" + r.paper + " at 8 dots/mm), height " +
             std::to_string(height) + " of a standard-mode page";
    case DpiReason::paper_width:
      // One number is enough here, since page_resolution sets x and y alike for this reason.
      return r.paper + " width " + w + " at " + format_dpi_value(r.dpi.x) + " dpi";
    case DpiReason::default_200:
      break;
  }
  return "width " + w + " is no fax or paper width: 200 dpi";
}

const char* dpi_reason_name(DpiReason reason) {
  switch (reason) {
    case DpiReason::given:
      return "given";
    case DpiReason::fax_fine:
      return "fax-fine";
    case DpiReason::fax_standard:
      return "fax-standard";
    case DpiReason::paper_width:
      return "paper-width";
    // Leaves the switch instead of returning, so that the last line also answers for a value
    // outside the enumeration.
    case DpiReason::default_200:
      break;
  }
  return "default";
}

std::string parse_dpi_value(const std::string& text, double& value) {
  // Digits with at most one decimal point: no signs, exponents, "inf" or "nan".
  int points = 0;
  int digits = 0;
  for (char c : text) {
    if (c == '.') {
      ++points;
    } else if (c >= '0' && c <= '9') {
      ++digits;
    } else {
      // Makes the digit test below fail however many digits came before.
      digits = -1;
      break;
    }
  }
  double v = 0;
  // Refuses "" and "." (no digit) and "1.2.3" (two points); v then stays 0, which the range check
  // below turns into the error.
  if (digits > 0 && points <= 1 && text.size() <= 32) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) v = 0;
  }
  if (!(v > 0) || v > kMaxDpi) {
    return "resolution '" + text + "' is not a number of dots per inch above 0 and up to " +
           format_dpi_value(kMaxDpi);
  }
  value = v;
  return {};
}

// Both values are collected in `d`, so `dpi` is untouched on failure. "204x98" gives 204 and 98;
// "300x" fails on its empty second part, and "1x2x3" on the "2x3" left after the first x.
std::string parse_dpi(const std::string& text, Dpi& dpi) {
  const size_t x = text.find_first_of("xX");
  Dpi d;
  if (x == std::string::npos) {
    if (std::string e = parse_dpi_value(text, d.x); !e.empty()) return e;
    d.y = d.x;
  } else {
    if (std::string e = parse_dpi_value(text.substr(0, x), d.x); !e.empty()) return e;
    if (std::string e = parse_dpi_value(text.substr(x + 1), d.y); !e.empty()) return e;
  }
  dpi = d;
  return {};
}

std::string format_dpi_value(double value) {
  // The upper bound keeps the cast within int64_t.
  if (value == std::floor(value) && value < 1e15) {
    return std::to_string(static_cast<int64_t>(value));
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", value);
  // The point shields the zeros of the whole part: 299.99999 prints as "300.0000", is cut to
  // "300." and then to "300".
  std::string s = text;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace abic::imageio
