#include "size_check.h"

#include <abic/abic.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace abic::decoding {

namespace {

// The rows a decode of this size codes: a grey image is a stack of four planes.
int64_t coded_rows(int32_t height, bool grey) {
  return grey ? int64_t{4} * height : height;
}

// The first size a probe at one width finds, with at most `max_rows` coded rows.
bool fits_at(std::span<const uint8_t> code, int32_t width, bool grey, int64_t max_rows,
             abic_size& found) {
  const int32_t limit = static_cast<int32_t>(
      std::clamp<int64_t>(grey ? max_rows / 4 : max_rows, 1, ABIC_PROBE_DEFAULT_MAX_HEIGHT));
  abic_size sizes[2];
  int32_t count = 0;
  if (abic_probe(code.data(), static_cast<int32_t>(code.size()), width, 0, limit,
                 grey ? ABIC_PROBE_GREY : 0u, 1, sizes, 2, &count) != 0 ||
      count == 0) {
    return false;
  }
  found = sizes[0];
  return true;
}

// " It fits W x H KIND." when a bounded probe finds a size: the given width (up to the usual row
// limit), then the widths within 8 of it and the common page widths, each with no more pixels
// than four times the given size (so that data which never runs out costs a few dozen decodes of
// that size, not a search). Else a pointer to abic probe. SizeSearch::bounded tries the given
// width alone, with at most twice the given rows.
std::string fitting_size(std::span<const uint8_t> code, int32_t width, int32_t height, bool grey,
                         SizeSearch search) {
  abic_size found;
  if (search == SizeSearch::bounded) {
    if (fits_at(code, width, grey, 2 * coded_rows(height, grey), found)) {
      return " It fits " + size_text(found) + ".";
    }
    return " No size at this width up to twice its height fits; 'abic probe' searches every "
           "width.";
  }
  if (fits_at(code, width, grey, ABIC_PROBE_DEFAULT_MAX_HEIGHT, found)) {
    return " It fits " + size_text(found) + ".";
  }
  std::vector<int32_t> widths;
  for (int32_t d = 1; d <= 8; ++d) {
    if (width > d) widths.push_back(width - d);
    if (width <= INT32_MAX - 8 - d) widths.push_back(width + d);
  }
  for (const int32_t common :
       {1728, 2048, 2432, 827, 850, 1240, 1275, 1654, 1700, 2480, 2550, 3307, 3400, 4960, 5100}) {
    if (std::find(widths.begin(), widths.end(), common) == widths.end() && common != width) {
      widths.push_back(common);
    }
  }
  const int64_t pixels = int64_t{4} * width * coded_rows(height, grey);
  for (const int32_t w : widths) {
    if (fits_at(code, w, grey, pixels / w + 1, found)) return " It fits " + size_text(found) + ".";
  }
  return " No size near it fits; 'abic probe' searches every width.";
}

}  // namespace

std::string size_text(const abic_size& size) {
  return std::to_string(size.width) + " x " + std::to_string(size.height) +
         (size.kind == ABIC_KIND_GREY ? " grey" : " bi-level");
}

SizeVerdict check_decoded_size(std::span<const uint8_t> code, int32_t width, int32_t height,
                               bool grey, int32_t status, SizeSearch search, bool prove) {
  SizeVerdict v;
  const std::string size = size_text({width, height, grey ? ABIC_KIND_GREY : ABIC_KIND_BILEVEL});
  const int64_t rows = coded_rows(height, grey);
  // Data left over: padding when it is zero bytes after a code string that the decoded image
  // gives back (the zeros decode as reading past the end would).
  if (status == ABIC_ERR_TRAILING_DATA && code.size() <= INT32_MAX && rows <= INT32_MAX &&
      !code.empty() && code.back() == 0) {
    int32_t padding = 0;
    if (abic_prove_size(code.data(), static_cast<int32_t>(code.size()), width,
                        static_cast<int32_t>(rows), &padding) == 0 &&
        padding > 0) {
      v.fits = true;
      v.padding = padding;
      v.notice = "notice: the data holds its image and then " + std::to_string(padding) +
                 " zero byte" + (padding == 1 ? "" : "s") + " of padding";
      return v;
    }
  }
  switch (status) {
    case 0: {
      if (prove && code.size() <= INT32_MAX && rows <= INT32_MAX) {
        int32_t padding = 0;
        const int32_t rc = abic_prove_size(code.data(), static_cast<int32_t>(code.size()), width,
                                           static_cast<int32_t>(rows), &padding);
        if (rc == ABIC_ERR_NO_MEMORY) {
          v.message = "out of memory for the proof of the size";
          return v;
        }
        if (rc != 0) {
          v.reason =
              "re-encoding the decoded image does not give back the data, so the size "
              "is not the one given at encoding." +
              fitting_size(code, width, height, grey, search);
          v.message = "the data ends exactly after a " + size + " image but " + v.reason;
          return v;
        }
      }
      v.fits = true;
      return v;
    }
    case ABIC_ERR_TRUNCATED: {
      // Data that ran out is refused even when what it lacks may be zero bytes alone: zero bytes
      // appended to a cut code string decode to some image, which re-encodes to them often
      // enough (a white page foot codes to zeros), so the data cannot show that its image is
      // the one encoded.
      abic_size shorter;
      const std::string lead = "the ABIC data ends before the image is complete (" + size + "): ";
      if (fits_at(code, width, grey, coded_rows(height, grey), shorter)) {
        v.reason = "the size is larger than at encoding. It fits " + size_text(shorter) + ".";
        v.message = lead + v.reason;
        return v;
      }
      v.reason = "it is cut, or the size is larger than at encoding." +
                 fitting_size(code, width, height, grey, search);
      v.message = lead + v.reason;
      return v;
    }
    case ABIC_ERR_TRAILING_DATA:
      v.reason = "the size is not the one given at encoding." +
                 fitting_size(code, width, height, grey, search);
      v.message = "the data holds more than a " + size + " image: " + v.reason;
      return v;
    case ABIC_ERR_NO_MEMORY:
      v.message = "out of memory";
      return v;
    default:
      v.message =
          "the decode of a " + size + " image failed (status " + std::to_string(status) + ")";
      return v;
  }
}

}  // namespace abic::decoding
