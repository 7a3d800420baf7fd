// The viewer's C interface to the codec library: decode (checked or not), encode, the proof of a
// size by re-encoding, and the budgeted size search with every size it reports proven. Rasters
// cross the boundary packed at one byte alignment: bi-level rows of (width + 7) / 8 bytes, grey
// rows of (width + 1) / 2 bytes (even pixels in the high nibble, 0 black to 15 white). Every block
// these calls return is the caller's, released with free().
#include <abic/abic.h>
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The bytes of a raster of `rows` rows of `bits` bits each at one byte alignment, or -1 when it
// does not fit 32-bit arithmetic (the codec's calls take 32-bit lengths).
int64_t raster_bytes(int64_t bits, int64_t rows) {
  if (bits < 0 || rows < 0 || bits > INT32_MAX - 7) return -1;
  const int64_t bytes = (bits + 7) / 8 * rows;
  return bytes > INT32_MAX ? -1 : bytes;
}

// A zeroed block of `bytes` bytes (at least one, so that an empty image still gets an address).
uint8_t* zeroed(int64_t bytes) {
  return static_cast<uint8_t*>(std::calloc(static_cast<size_t>(std::max<int64_t>(bytes, 1)), 1));
}

}  // namespace

extern "C" {

// Decodes `length` bytes as a width x height image (grey: its plane stack of 4 x height rows).
// checked: by abic_decode_checked, whose status goes to *status (0, ABIC_ERR_TRUNCATED,
// ABIC_ERR_TRAILING_DATA); data whose length alone shows it cannot fill the image gives
// ABIC_ERR_TRUNCATED before anything is allocated. Unchecked: by abic_decode, reading zeros past
// the end (*status 0). Returns the raster, or NULL with *status ABIC_ERR_TRUNCATED (checked and
// cut short: no partial image), ABIC_ERR_ARGUMENT or ABIC_ERR_NO_MEMORY.
uint8_t* web_decode(const uint8_t* data, int32_t length, int32_t width, int32_t height,
                    int32_t grey, int32_t checked, int32_t* status) {
  *status = ABIC_ERR_ARGUMENT;
  const int64_t rows = grey ? int64_t{4} * height : height;
  const int64_t coded = raster_bytes(width, rows);
  const int64_t shown = grey ? raster_bytes(int64_t{4} * width, height) : coded;
  if (data == nullptr || length < 0 || width < 1 || height < 1 || coded < 0 || shown < 0) {
    return nullptr;
  }
  if (checked && abic_decode_pixel_bound(length) < width * rows) {
    *status = ABIC_ERR_TRUNCATED;
    return nullptr;
  }
  uint8_t* planes = zeroed(coded);
  if (planes == nullptr) {
    *status = ABIC_ERR_NO_MEMORY;
    return nullptr;
  }
  const auto coded_rows = static_cast<int32_t>(rows);
  *status = checked ? abic_decode_checked(data, length, planes, 1, width, coded_rows)
                    : abic_decode(data, length, planes, 1, width, coded_rows);
  if (*status != 0 && *status != ABIC_ERR_TRAILING_DATA) {
    std::free(planes);
    return nullptr;
  }
  if (!grey) return planes;
  uint8_t* raster = zeroed(shown);
  if (raster == nullptr) {
    std::free(planes);
    *status = ABIC_ERR_NO_MEMORY;
    return nullptr;
  }
  bilevel_to_gray4(planes, raster, 1, width, height);
  std::free(planes);
  return raster;
}

// Encodes a raster in the layout above. Returns the code string (its length in *length), or NULL
// with *length 0 for impossible sizes or no memory.
uint8_t* web_encode(const uint8_t* raster, int32_t width, int32_t height, int32_t grey,
                    int32_t* length) {
  *length = 0;
  const int64_t rows = grey ? int64_t{4} * height : height;
  if (raster == nullptr || width < 1 || height < 1 || raster_bytes(width, rows) < 0) {
    return nullptr;
  }
  const int64_t bound = abic_encode_bound(width, static_cast<int32_t>(rows));
  if (bound < 0 || bound > INT32_MAX) return nullptr;
  const uint8_t* planes = raster;
  std::vector<uint8_t> stack;
  if (grey) {
    try {
      stack.resize(static_cast<size_t>(raster_bytes(width, rows)));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    gray4_to_bilevel(raster, stack.data(), 1, width, height);
    planes = stack.data();
  }
  auto* out = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bound)));
  if (out == nullptr) return nullptr;
  int32_t written = static_cast<int32_t>(bound);
  if (abic_encode(planes, 1, width, static_cast<int32_t>(rows), out, &written) != 0) {
    std::free(out);
    return nullptr;
  }
  *length = written;
  return out;
}

// The proof of a size: the data decoded at width x rows (bi-level rows; a grey image's are 4 x
// its height) and the raster encoded again give back the very same bytes. 1 proven, 0 not, -1
// when the memory for the proof could not be had. Memory: the raster and one code string as long
// as the data (a longer re-encode is no match and is cut off there).
int32_t web_prove(const uint8_t* data, int32_t length, int32_t width, int32_t rows) {
  const int64_t bytes = raster_bytes(width, rows);
  if (data == nullptr || length < 1 || width < 1 || rows < 1 || bytes < 0 ||
      abic_decode_pixel_bound(length) < int64_t{width} * rows) {
    return 0;
  }
  uint8_t* raster = zeroed(bytes);
  auto* again = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length) + 1));
  int32_t proven = -1;
  if (raster != nullptr && again != nullptr) {
    proven = 0;
    if (abic_decode_checked(data, length, raster, 1, width, rows) == 0) {
      int32_t written = length + 1;
      proven = abic_encode(raster, 1, width, rows, again, &written) == 0 && written == length &&
                       std::memcmp(again, data, static_cast<size_t>(length)) == 0
                   ? 1
                   : 0;
    }
  }
  std::free(raster);
  std::free(again);
  return proven;
}

// The search's progress, handed to the worker's Module.onProbeProgress (when it has one) as the
// decisions spent and the budget.
EM_JS(void, web_probe_progress, (double work, double budget), {
  if (Module.onProbeProgress) Module.onProbeProgress(work, budget);
});

static void probe_progress(void*, int64_t work, int64_t budget) {
  web_probe_progress(static_cast<double>(work), static_cast<double>(budget));
}

// The sizes the data is proven the code of, best first, as abic_probe_sizes finds them on this
// thread, within the same budget and at the same default effort as the abic tool (width 0: the
// search over the widths 1 to max_width; grey_only: grey readings only). Writes up to `capacity`
// sizes as (width, height, kind) triples to `sizes`, telling the share of the budget spent as it
// goes (probe_progress); *count gets the number proven, *dropped the
// exact-end fits that the proof refused; when `status` is not NULL, status[0] is 1 when the
// first size is not clearly ahead of another (a tie, which a caller must not pick), status[1]
// is 1 when the budget ended the search before it was done, and status[2] is the number of
// widths tried. Returns 0, or the search's ABIC_ERR_ARGUMENT / ABIC_ERR_NO_MEMORY.
int32_t web_probe(const uint8_t* data, int32_t length, int32_t width, int32_t max_width,
                  int32_t max_height, int32_t grey_only, int32_t* sizes, int32_t capacity,
                  int32_t* count, int32_t* dropped, int32_t* status) {
  *count = 0;
  *dropped = 0;
  if (status != nullptr) status[0] = status[1] = status[2] = 0;
  try {
    abic_probe_options o{};
    o.width = width;
    o.max_width = max_width;
    o.max_height = max_height;
    o.flags = grey_only ? ABIC_PROBE_GREY : 0u;
    o.threads = 1;
    std::vector<abic_candidate> found(16);
    abic_probe_result r{};
    for (;;) {
      const int32_t rc = abic_probe_sizes_progress(data, length, &o, found.data(),
                                                   static_cast<int32_t>(found.size()), &r,
                                                   probe_progress, nullptr);
      if (rc != 0) return rc;
      if (static_cast<size_t>(r.count) <= found.size()) {
        found.resize(static_cast<size_t>(r.count));
        break;
      }
      found.assign(static_cast<size_t>(r.count), abic_candidate{});
    }
    for (const abic_candidate& c : found) {
      if (*count < capacity) {
        sizes[3 * *count] = c.width;
        sizes[3 * *count + 1] = c.height;
        sizes[3 * *count + 2] = c.kind;
      }
      ++*count;
    }
    *dropped = r.rejected;
    if (status != nullptr) {
      status[0] = r.tie;
      status[1] = r.budget_exhausted;
      status[2] = r.widths_tried;
    }
  } catch (const std::bad_alloc&) {
    *count = 0;
    return ABIC_ERR_NO_MEMORY;
  }
  return 0;
}

const char* web_version(void) {
  return abic_version();
}

const char* web_error_name(int32_t code) {
  return abic_error_name(code);
}

}  // extern "C"
