// Page coding: bi-level rows through the Group 4 encoder (g4/), which reads each row where it
// lies and keeps only its changes, so a page is never copied, or through the JBIG2 encoder
// (jbig2/) when a PDF is to carry the page so; grey rows through zlib's deflate.
#include "coded_page.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <new>

#include "../g4/encoder.h"
#include "jbig2/generic_region.h"

namespace abic::imageio {

// The 64-bit product keeps width * 4 from overflowing on a very wide grey page. Rows are padded to
// whole bytes only, not to the 4 bytes of row_pitch(): 10 bi-level pixels take (10 + 7) / 8 = 2
// bytes, 5 grey pixels (20 + 7) / 8 = 3.
size_t coded_row_bytes(const PageShape& shape) {
  const uint64_t bits =
      static_cast<uint64_t>(shape.width) * (shape.kind == PageKind::bilevel ? 1 : 4);
  return static_cast<size_t>((bits + 7) / 8);
}

std::string check_page_shape(const PageShape& shape) {
  if (shape.width < 1 || shape.height < 1) {
    return "page of " + std::to_string(shape.width) + " x " + std::to_string(shape.height) +
           " pixels has no pixels";
  }
  const auto fine = [](double v) { return std::isfinite(v) && v > 0 && v <= kMaxDpi; };
  if (!fine(shape.dpi.x) || !fine(shape.dpi.y)) {
    return "page resolution " + format_dpi_value(shape.dpi.x) + " x " +
           format_dpi_value(shape.dpi.y) + " dpi is not above 0 and up to " +
           format_dpi_value(kMaxDpi);
  }
  return {};
}

struct PageCoder::State {
  PageShape shape;
  size_t row_bytes = 0;
  uint8_t last_mask = 0xFF;
  bool invert = false;
  int32_t next_row = 0;
  std::vector<uint8_t> row;
  // Bi-level.
  g4::Encoder g4;
  bool bilevel = false;
  // Bi-level as JBIG2.
  std::unique_ptr<jbig2::GenericRegionEncoder> jbig2;
  // Grey.
  z_stream z{};
  // Set only once deflateInit has succeeded, so the destructor ends a stream only if there is one,
  // also when coding stops midway.
  bool z_open = false;
  std::vector<uint8_t> out;

  ~State() {
    if (z_open) deflateEnd(&z);
  }

  std::string begin_g4() {
    try {
      g4.begin(shape.width);
    } catch (const std::bad_alloc&) {
      return "out of memory";
    }
    bilevel = true;
    return {};
  }

  std::string begin_flate() {
    // The value-initialised z has null allocator hooks, which makes zlib use its default ones.
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) return "out of memory";
    z_open = true;
    return {};
  }

  // Runs deflate until it leaves room in the buffer, which means that the input is used up and no
  // output is waiting; with Z_FINISH it goes on to Z_STREAM_END. If 384 bytes stay free, 16000 are
  // appended and a plain call ends there. Z_BUF_ERROR, as after an exactly filled buffer, only
  // means there was nothing more to do.
  std::string deflate_some(const uint8_t* data, size_t size, int flush) {
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    uint8_t buffer[16384];
    int rc = Z_OK;
    do {
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return "cannot code the page with Deflate";
      try {
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
      } catch (const std::bad_alloc&) {
        return "out of memory";
      }
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    return {};
  }
};

PageCoder::PageCoder() = default;
PageCoder::~PageCoder() = default;

std::string PageCoder::begin(const PageShape& shape, BilevelCoding coding) {
  if (std::string e = check_page_shape(shape); !e.empty()) return e;
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.shape = shape;
  s.row_bytes = coded_row_bytes(shape);
  const int rest = static_cast<int>(
      (static_cast<uint64_t>(shape.width) * (shape.kind == PageKind::bilevel ? 1 : 4)) % 8);
  s.last_mask = rest == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - rest));
  s.invert = shape.kind == PageKind::bilevel && shape.zero_is_black;
  if (shape.kind == PageKind::bilevel && coding == BilevelCoding::jbig2) {
    // The resolution in pixels per metre, as JBIG2's page information gives it.
    const auto ppm = [](double dpi) { return static_cast<uint32_t>(std::lround(dpi / 0.0254)); };
    try {
      s.jbig2 = std::make_unique<jbig2::GenericRegionEncoder>();
      // The template chosen for the page from its first rows.
      s.jbig2->begin_choosing(static_cast<uint32_t>(shape.width),
                              static_cast<uint32_t>(shape.height), ppm(shape.dpi.x),
                              ppm(shape.dpi.y));
    } catch (const std::bad_alloc&) {
      return "out of memory";
    }
    return {};
  }
  return shape.kind == PageKind::bilevel ? s.begin_g4() : s.begin_flate();
}

std::string PageCoder::put(const uint8_t* in) {
  if (state_ == nullptr) return "page coder not begun";
  State& s = *state_;
  if (s.next_row >= s.shape.height) return "more rows than the page's height";
  ++s.next_row;
  if (s.bilevel) {
    // The encoder reads the row in place, inverted as it reads when zero is black, and ignores
    // its pad bits.
    try {
      s.g4.put(in, s.invert);
    } catch (const std::bad_alloc&) {
      return "out of memory";
    }
    return {};
  }
  const size_t n = s.row_bytes;
  // Made with the first row: a begun coder holds no memory of the page's size before then.
  s.row.resize(n);
  if (s.invert) {
    for (size_t i = 0; i < n; ++i) s.row[i] = static_cast<uint8_t>(~in[i]);
  } else {
    std::memcpy(s.row.data(), in, n);
  }
  s.row[n - 1] &= s.last_mask;
  if (s.jbig2 != nullptr) {
    try {
      s.jbig2->put(s.row.data());
    } catch (const std::bad_alloc&) {
      return "out of memory";
    }
    return {};
  }
  return s.deflate_some(s.row.data(), n, Z_NO_FLUSH);
}

std::string PageCoder::finish(CodedPage& page) {
  if (state_ == nullptr) return "page coder not begun";
  State& s = *state_;
  if (s.next_row != s.shape.height) {
    return "page has " + std::to_string(s.next_row) + " of its " + std::to_string(s.shape.height) +
           " rows";
  }
  page.shape = s.shape;
  page.shape.zero_is_black = false;
  page.coding = BilevelCoding::group4;
  if (s.jbig2 != nullptr) {
    page.coding = BilevelCoding::jbig2;
    if (!s.jbig2->finish(page.data)) return "the page's JBIG2 code would be 4 GiB or more";
    return {};
  }
  if (!s.bilevel) {
    if (std::string e = s.deflate_some(nullptr, 0, Z_FINISH); !e.empty()) return e;
    page.data = std::move(s.out);
    return {};
  }
  try {
    page.data = s.g4.finish();
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  return {};
}

std::string code_page(const PageShape& shape, const uint8_t* rows, size_t pitch, CodedPage& page,
                      BilevelCoding coding) {
  PageCoder coder;
  if (std::string e = coder.begin(shape, coding); !e.empty()) return e;
  for (int32_t y = 0; y < shape.height; ++y) {
    if (std::string e = coder.put(rows + static_cast<size_t>(y) * pitch); !e.empty()) return e;
  }
  return coder.finish(page);
}

}  // namespace abic::imageio
