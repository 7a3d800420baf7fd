#include "size_check.h"

#include <abic/abic.h>
#include <abic/coder.h>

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
                         SizeSearch search, bool& fits) {
  abic_size found;
  fits = true;
  if (search == SizeSearch::bounded) {
    if (fits_at(code, width, grey, 2 * coded_rows(height, grey), found)) {
      return " It fits " + size_text(found) + ".";
    }
    fits = false;
    return " No size at this width up to twice its height fits; 'abic probe' searches every "
           "width.";
  }
  if (fits_at(code, width, grey, ABIC_PROBE_DEFAULT_MAX_HEIGHT, found)) {
    return " It fits " + size_text(found) + ".";
  }
  fits = false;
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
    if (fits_at(code, w, grey, pixels / w + 1, found)) {
      fits = true;
      return " It fits " + size_text(found) + ".";
    }
  }
  return " No size near it fits; 'abic probe' searches every width.";
}

// Data left over by more than this many bytes goes on past the point where decoding failed; a
// few bytes more can be the decoder's read-ahead.
constexpr int64_t kDamageMargin = 8;

// The words of data that no other size fits, when it is damaged: it has the length the manifest
// records, or it goes on well past the image. Empty when nothing shows damage.
std::string damage_text(std::span<const uint8_t> code, int32_t width, int64_t rows,
                        int64_t recorded_bytes) {
  const auto n = static_cast<int64_t>(code.size());
  DecodeReach reach;
  // Only while the rows' reads stay within a few times the data's own length: a huge width
  // given for a few bytes costs nothing more than its refusal.
  const bool bounded = width <= 2 * n + 32768;
  const bool reached = bounded && decode_reach(code, width, rows, reach);
  const bool recorded = recorded_bytes >= 0 && recorded_bytes == n;
  const bool goes_on = reached && !reach.ran_out && reach.bytes_read < n - kDamageMargin;
  if (!recorded && !goes_on) return {};
  std::string where;
  if (reached && reach.ran_out) {
    where = "decoding ran out of data in row " + std::to_string(reach.row) + " of " +
            std::to_string(rows);
  } else if (reached) {
    where = "the image is complete once " + std::to_string(reach.bytes_read) + " of its " +
            std::to_string(n) + " bytes are read";
  }
  if (recorded) {
    return "it has the " + std::to_string(n) +
           " bytes the manifest records, so it is not cut: it is damaged" +
           (where.empty() ? std::string() : " (" + where + ")") + ".";
  }
  return "it is damaged, not ABIC data, or of another width: " + where +
         ", and the data goes on past that.";
}

// One decode that the check judges: the data, the size it was decoded at and how far to look for
// the size it does fit.
struct SizeCase {
  std::span<const uint8_t> code;
  int32_t width;
  int32_t height;
  bool grey;
  int64_t rows;  // coded rows
  SizeSearch search;
  int64_t recorded_bytes;
  std::string size;  // the size as the messages name it
};

// Data left over is padding when it is zero bytes after a code string that the decoded image
// gives back (the zeros decode as reading past the end would): true then, with `v` the fit and
// its notice.
bool padding_fits(const SizeCase& c, SizeVerdict& v) {
  if (c.code.size() > INT32_MAX || c.rows > INT32_MAX || c.code.empty() || c.code.back() != 0) {
    return false;
  }
  int32_t padding = 0;
  if (abic_prove_size(c.code.data(), static_cast<int32_t>(c.code.size()), c.width,
                      static_cast<int32_t>(c.rows), &padding) != 0 ||
      padding <= 0) {
    return false;
  }
  v.fits = true;
  v.padding = padding;
  v.notice = "notice: the data holds its image and then " + std::to_string(padding) + " zero byte" +
             (padding == 1 ? "" : "s") + " of padding";
  return true;
}

// The data ended exactly after the image: it fits, unless `prove` asks for the re-encoding and
// that differs (or cannot be had).
SizeVerdict exact_end_verdict(const SizeCase& c, bool prove) {
  SizeVerdict v;
  if (prove && c.code.size() <= INT32_MAX && c.rows <= INT32_MAX) {
    int32_t padding = 0;
    const int32_t rc = abic_prove_size(c.code.data(), static_cast<int32_t>(c.code.size()), c.width,
                                       static_cast<int32_t>(c.rows), &padding);
    if (rc == ABIC_ERR_NO_MEMORY) {
      v.fault = SizeFault::decoder;
      v.message = "out of memory for the proof of the size";
      return v;
    }
    if (rc != 0) {
      bool fits = false;
      v.fault = SizeFault::wrong_size;
      v.reason =
          "re-encoding the decoded image does not give back the data, so the size "
          "is not the one given at encoding." +
          fitting_size(c.code, c.width, c.height, c.grey, c.search, fits);
      v.message = "the data ends exactly after a " + c.size + " image but " + v.reason;
      return v;
    }
  }
  v.fits = true;
  return v;
}

// What data that does not end as the size says may be instead: the size it fits (the search's
// words, `fits`), or else the damage its rows show.
struct Elsewhere {
  std::string other;
  std::string damage;
  bool fits = false;
};

Elsewhere elsewhere(const SizeCase& c) {
  Elsewhere e;
  e.other = fitting_size(c.code, c.width, c.height, c.grey, c.search, e.fits);
  if (!e.fits) e.damage = damage_text(c.code, c.width, c.rows, c.recorded_bytes);
  return e;
}

// The data ran out before the image was complete. It is refused even when what it lacks may be
// zero bytes alone: zero bytes appended to a cut code string decode to some image, which
// re-encodes to them often enough (a white page foot codes to zeros), so the data cannot show
// that its image is the one encoded.
SizeVerdict ran_out_verdict(const SizeCase& c) {
  SizeVerdict v;
  abic_size shorter;
  const std::string lead = "the ABIC data ends before the image is complete (" + c.size + "): ";
  if (fits_at(c.code, c.width, c.grey, c.rows, shorter)) {
    v.fault = SizeFault::wrong_size;
    v.reason = "the size is larger than at encoding. It fits " + size_text(shorter) + ".";
    v.message = lead + v.reason;
    return v;
  }
  const Elsewhere e = elsewhere(c);
  if (!e.damage.empty()) {
    v.fault = SizeFault::damaged;
    v.reason = e.damage;
  } else {
    v.fault = e.fits ? SizeFault::wrong_size : SizeFault::cut;
    v.reason = "it is cut, or the size is larger than at encoding." + e.other;
  }
  v.message = lead + v.reason;
  return v;
}

// Bytes were left over after the image (and they are not padding).
SizeVerdict left_over_verdict(const SizeCase& c) {
  SizeVerdict v;
  const Elsewhere e = elsewhere(c);
  if (!e.damage.empty()) {
    v.fault = SizeFault::damaged;
    v.reason = e.damage + e.other;
  } else {
    v.fault = SizeFault::wrong_size;
    v.reason = "the size is not the one given at encoding." + e.other;
  }
  v.message = "the data holds more than a " + c.size + " image: " + v.reason;
  return v;
}

}  // namespace

bool decode_reach(std::span<const uint8_t> code, int32_t width, int64_t rows, DecodeReach& reach) {
  reach = DecodeReach{};
  if (width < 1 || width > INT32_MAX - 8 || rows < 1 ||
      code.size() > static_cast<size_t>(INT32_MAX) - (2 * static_cast<size_t>(width) + 16)) {
    return false;
  }
  // A decision shifts at most 12 bits into the code value (a Qe of 1 doubled up to 0x1000), and
  // a byte gives at least 7 of them, so one row reads at most 2 bytes a pixel and a few more:
  // zero bytes that long after the data keep every row's reads inside the copy, so that nothing
  // reads past a buffer's end (which would print the byte string's notice). They are the zeros
  // that any decode reads past the end.
  const size_t pad = 2 * static_cast<size_t>(width) + 16;
  const size_t pitch = (static_cast<size_t>(width) + 7) / 8;
  std::vector<uint8_t> data;
  std::vector<uint8_t> lines;
  try {
    data.assign(code.size() + pad, 0);
    lines.assign(3 * pitch, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::copy(code.begin(), code.end(), data.begin());
  sABIC_decoder d;
  abic_decode_init(&d, data.data(), static_cast<int32_t>(data.size()), width);
  const auto end = static_cast<int64_t>(code.size());
  uint8_t* above = nullptr;
  uint8_t* above2 = nullptr;
  for (int64_t y = 1; y <= rows; ++y) {
    uint8_t* row = lines.data() + pitch * static_cast<size_t>(y % 3);
    abic_decode_line(&d, row, above, above2);
    if (d.codestring.bufpos > end) {
      reach.ran_out = true;
      reach.row = y;
      return true;
    }
    above2 = above;
    above = row;
  }
  reach.bytes_read = d.codestring.bufpos;
  return true;
}

std::string size_text(const abic_size& size) {
  return std::to_string(size.width) + " x " + std::to_string(size.height) +
         (size.kind == ABIC_KIND_GREY ? " grey" : " bi-level");
}

SizeVerdict check_decoded_size(std::span<const uint8_t> code, int32_t width, int32_t height,
                               bool grey, int32_t status, SizeSearch search, bool prove,
                               int64_t recorded_bytes) {
  const SizeCase c{code,
                   width,
                   height,
                   grey,
                   coded_rows(height, grey),
                   search,
                   recorded_bytes,
                   size_text({width, height, grey ? ABIC_KIND_GREY : ABIC_KIND_BILEVEL})};
  SizeVerdict v;
  if (status == ABIC_ERR_TRAILING_DATA && padding_fits(c, v)) return v;
  switch (status) {
    case 0:
      return exact_end_verdict(c, prove);
    case ABIC_ERR_TRUNCATED:
      return ran_out_verdict(c);
    case ABIC_ERR_TRAILING_DATA:
      return left_over_verdict(c);
    case ABIC_ERR_NO_MEMORY:
      v.fault = SizeFault::decoder;
      v.message = "out of memory";
      return v;
    default:
      v.fault = SizeFault::decoder;
      v.message =
          "the decode of a " + c.size + " image failed (status " + std::to_string(status) + ")";
      return v;
  }
}

}  // namespace abic::decoding
