// Recoding pages: Group 4 data is decoded by the project's own decoder (g4/), which reads every
// page our coder writes, and by libtiff (group4_rows.cpp) for any other; grey data by zlib.
#include "page_recode.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "../g4/decoder.h"
#include "format_libraries.h"

namespace abic::imageio {

namespace {

std::string read_grey_rows(const CodedPage& page,
                           const std::function<std::string(const uint8_t*)>& row) {
  const size_t n = coded_row_bytes(page.shape);
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(n);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return "out of memory";
  z.next_in = const_cast<Bytef*>(page.data.data());
  z.avail_in = static_cast<uInt>(page.data.size());
  std::string e;
  for (int32_t y = 0; y < page.shape.height && e.empty(); ++y) {
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(n);
    int rc = Z_OK;
    while (z.avail_out > 0 && rc == Z_OK) rc = inflate(&z, Z_SYNC_FLUSH);
    if (z.avail_out > 0) {
      e = "the page's Deflate data does not hold its " + std::to_string(page.shape.height) +
          " rows";
    } else {
      e = row(buffer.data());
    }
  }
  inflateEnd(&z);
  return e;
}

inline int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Decodes a Group 4 page with the project's own decoder, which reads the plain form that the
// page coder writes. False, with no row handed on, when the first row is not of that form (a page
// for libtiff to read); a page that ends early after its first row is refused in `error`.
bool read_plain_group4_rows(const CodedPage& page,
                            const std::function<std::string(const uint8_t*)>& row,
                            std::string& error) {
  g4::Decoder decoder;
  std::vector<uint8_t> buffer;
  try {
    decoder.begin(page.shape.width, page.data.data(), page.data.size());
    buffer.resize(coded_row_bytes(page.shape));
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return true;
  }
  for (int32_t y = 0; y < page.shape.height && error.empty(); ++y) {
    if (!decoder.row(buffer.data())) {
      if (y == 0) return false;
      error = "the page's Group 4 data does not decode to its " +
              std::to_string(page.shape.height) + " rows";
    } else {
      error = row(buffer.data());
    }
  }
  return true;
}

}  // namespace

std::string read_coded_rows(const CodedPage& page,
                            const std::function<std::string(const uint8_t*)>& row) {
  if (page.shape.kind == PageKind::bilevel) {
    if (page.coding != BilevelCoding::group4) return "only Group 4 pages are read back";
    std::string e;
    if (read_plain_group4_rows(page, row, e)) return e;
    const FormatLibraries* libraries = format_libraries(e);
    return libraries != nullptr ? libraries->read_group4_rows(page, row) : e;
  }
  return read_grey_rows(page, row);
}

std::string recode_as_jbig2(const CodedPage& page, CodedPage& out) {
  if (page.shape.kind != PageKind::bilevel) return "a grey page cannot be coded as JBIG2";
  if (page.coding == BilevelCoding::jbig2) {
    out = page;
    return {};
  }
  PageCoder coder;
  if (std::string e = coder.begin(page.shape, BilevelCoding::jbig2); !e.empty()) return e;
  if (std::string e = read_coded_rows(page, [&](const uint8_t* r) { return coder.put(r); });
      !e.empty()) {
    return e;
  }
  return coder.finish(out);
}

std::string png_predicted_flate(const CodedPage& page, std::vector<uint8_t>& out) {
  if (page.shape.kind != PageKind::grey4) return "only grey pages take PNG predictors";
  const size_t n = coded_row_bytes(page.shape);
  std::vector<uint8_t> above;
  std::vector<uint8_t> trial;
  std::vector<uint8_t> best;
  z_stream z{};
  try {
    above.assign(n, 0);
    trial.resize(n + 1);
    best.resize(n + 1);
    out.clear();
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  if (deflateInit(&z, 9) != Z_OK) return "out of memory";
  std::string failure;
  const auto deflate_some = [&](const uint8_t* data, size_t size, int flush) -> std::string {
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    uint8_t chunk[16384];
    int rc = Z_OK;
    do {
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return "cannot code the page with Deflate";
      try {
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
      } catch (const std::bad_alloc&) {
        return "out of memory";
      }
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    return {};
  };
  std::string e = read_coded_rows(page, [&](const uint8_t* row) -> std::string {
    // Each filter on the row (one byte a pixel pair: bytes before the first count as 0), the one
    // whose bytes, taken as signed, sum smallest in magnitude kept, as PNG encoders choose.
    uint64_t best_sum = UINT64_MAX;
    for (uint8_t type = 0; type <= 4; ++type) {
      trial[0] = type;
      uint64_t sum = 0;
      for (size_t i = 0; i < n; ++i) {
        const int a = i > 0 ? row[i - 1] : 0;
        const int b = above[i];
        const int c = i > 0 ? above[i - 1] : 0;
        const int predicted = type == 0   ? 0
                              : type == 1 ? a
                              : type == 2 ? b
                              : type == 3 ? (a + b) / 2
                                          : paeth(a, b, c);
        const auto v = static_cast<uint8_t>(row[i] - predicted);
        trial[i + 1] = v;
        sum += v < 128 ? v : 256 - v;
      }
      if (sum < best_sum) {
        best_sum = sum;
        best.swap(trial);
      }
    }
    std::memcpy(above.data(), row, n);
    return deflate_some(best.data(), n + 1, Z_NO_FLUSH);
  });
  if (e.empty()) e = deflate_some(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  return e;
}

}  // namespace abic::imageio
