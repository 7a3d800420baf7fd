#include "size_check.h"

#include <abic/abic.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

namespace abic::decoding {

namespace {

// The rows a decode of this size codes: a grey image is a stack of four planes.
int64_t coded_rows(int32_t height, bool grey) {
  return grey ? int64_t{4} * height : height;
}

// The number of zero bytes that, appended, make `code` the exact code string of the size, or 0
// when no run of zero bytes does (and for data without a nonzero byte). One decode with the data
// followed by zeros (as many as the data has bytes, and 64 more) and one re-encode of what it gave.
size_t missing_zeros(std::span<const uint8_t> code, int32_t width, int64_t rows) {
  // Data of zero bytes alone is no code string cut after its last byte: every decode reads it as
  // white rows, so it says nothing of the image (a file of zeros, a sparse or zeroed block).
  if (std::all_of(code.begin(), code.end(), [](uint8_t b) { return b == 0; })) return 0;
  const size_t pitch = static_cast<size_t>((static_cast<int64_t>(width) + 7) / 8);
  if (rows > INT32_MAX || code.size() > INT32_MAX / 2 - 64) return 0;
  // Zero bytes a decode cannot reach leave the image cut whatever they are: no memory for it.
  if (abic_decode_pixel_bound(static_cast<int32_t>(2 * code.size() + 64)) <
      static_cast<int64_t>(width) * rows) {
    return 0;
  }
  try {
    std::vector<uint8_t> padded(code.begin(), code.end());
    padded.resize(2 * code.size() + 64, 0);
    std::vector<uint8_t> raster(pitch * static_cast<size_t>(rows), 0);
    const int32_t rc = abic_decode_checked(padded.data(), static_cast<int32_t>(padded.size()),
                                           raster.data(), 1, width, static_cast<int32_t>(rows));
    if (rc != 0 && rc != ABIC_ERR_TRAILING_DATA) return 0;
    const int64_t bound = abic_encode_bound(width, static_cast<int32_t>(rows));
    if (bound < 0 || bound > INT32_MAX) return 0;
    std::vector<uint8_t> again(static_cast<size_t>(bound));
    int32_t length = static_cast<int32_t>(again.size());
    if (abic_encode(raster.data(), 1, width, static_cast<int32_t>(rows), again.data(), &length) !=
        0) {
      return 0;
    }
    again.resize(static_cast<size_t>(length));
    if (again.size() <= code.size() || !std::equal(code.begin(), code.end(), again.begin())) {
      return 0;
    }
    if (!std::all_of(again.begin() + static_cast<ptrdiff_t>(code.size()), again.end(),
                     [](uint8_t b) { return b == 0; })) {
      return 0;
    }
    return again.size() - code.size();
  } catch (const std::bad_alloc&) {
    return 0;
  }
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
                               bool grey, int32_t status, SizeSearch search) {
  SizeVerdict v;
  const std::string size = size_text({width, height, grey ? ABIC_KIND_GREY : ABIC_KIND_BILEVEL});
  switch (status) {
    case 0:
      v.fits = true;
      return v;
    case ABIC_ERR_TRUNCATED: {
      // Data that is the whole code string of fewer rows at this width is that image, not a
      // taller one stripped of zero bytes: zero bytes appended to any code string decode to
      // further rows.
      abic_size shorter;
      v.subject = "the ABIC data";
      if (fits_at(code, width, grey, coded_rows(height, grey), shorter)) {
        v.message = "the ABIC data ends before the image is complete (" + size +
                    "): the size is larger than at encoding. It fits " + size_text(shorter) + ".";
        return v;
      }
      if (const size_t zeros = missing_zeros(code, width, coded_rows(height, grey)); zeros > 0) {
        v.fits = true;
        v.subject.clear();
        v.missing_zeros = zeros;
        v.message = "notice: the data lacks its last " + std::to_string(zeros) + " zero byte" +
                    (zeros == 1 ? "" : "s") + ", which decode the same; the image is whole";
        return v;
      }
      v.message = "the ABIC data ends before the image is complete (" + size +
                  "): it is cut, or the size is larger than at encoding." +
                  fitting_size(code, width, height, grey, search);
      return v;
    }
    case ABIC_ERR_TRAILING_DATA:
      v.subject = "the data";
      v.message = "the data holds more than a " + size +
                  " image: the size is not the one given at encoding." +
                  fitting_size(code, width, height, grey, search);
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
