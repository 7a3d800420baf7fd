// Image writers: PBM (P4) and PGM (P5, maxval 15), streaming the rows through the sink's buffer;
// PNG is in png_write.cpp, TIFF in tiff_write.cpp.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "byte_io.h"
#include "format_libraries.h"
#include "image.h"
#include "tiff.h"

namespace abic::imageio {

void bilevel_row(const uint8_t* in, uint8_t* out, int32_t width, bool invert) {
  const size_t n = (static_cast<size_t>(width) + 7) / 8;
  if (invert) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~in[i]);
  } else {
    std::memcpy(out, in, n);
  }
  const int rest = width % 8;
  if (rest != 0) out[n - 1] &= static_cast<uint8_t>(0xFF << (8 - rest));
}

namespace {

std::string header_text(const char* magic, const ImageHeader& h, const char* tail) {
  char text[96];
  std::snprintf(text, sizeof text, "%s\n%d %d\n%s", magic, static_cast<int>(h.width),
                static_cast<int>(h.height), tail);
  return text;
}

void write_pbm(ByteSink& sink, const ImageView& image) {
  sink.write(header_text("P4", image.header, ""));
  const size_t n = (static_cast<size_t>(image.header.width) + 7) / 8;
  const int rest = image.header.width % 8;
  const uint8_t pad = rest == 0 ? 0 : static_cast<uint8_t>(0xFF >> rest);
  for (int32_t y = 0; y < image.header.height; ++y) {
    // A row that needs no change goes out from where it lies: no copy, and rows that follow one
    // another in memory leave in one piece.
    if (!image.zero_is_black && (image.row(y)[n - 1] & pad) == 0) {
      sink.write_in_place(image.row(y), n);
    } else if (n <= ByteSink::kBlock) {
      uint8_t* out = sink.reserve(n);
      bilevel_row(image.row(y), out, image.header.width, image.zero_is_black);
      sink.commit(n);
    } else {
      std::vector<uint8_t> row(n);
      bilevel_row(image.row(y), row.data(), image.header.width, image.zero_is_black);
      sink.write(row.data(), n);
    }
  }
}

// PGM samples of one row: grey values as they are, bi-level pixels as 0 (black) or 15 (white).
void pgm_row(const ImageView& image, const uint8_t* in, uint8_t* out) {
  const int32_t w = image.header.width;
  if (image.header.kind == PixelKind::grey4) {
    int32_t x = 0;
#if defined(__SSE2__)
    // 16 bytes of two pixels each at a time: high nibbles and low nibbles, interleaved.
    const __m128i low = _mm_set1_epi8(0x0F);
    for (; x + 32 <= w; x += 32) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + (x >> 1)));
      const __m128i hi = _mm_and_si128(_mm_srli_epi16(b, 4), low);
      const __m128i lo = _mm_and_si128(b, low);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_unpacklo_epi8(hi, lo));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 16), _mm_unpackhi_epi8(hi, lo));
    }
#endif
    for (; x + 1 < w; x += 2) {
      out[x] = in[x >> 1] >> 4;
      out[x + 1] = in[x >> 1] & 0x0F;
    }
    if (w & 1) out[w - 1] = in[w >> 1] >> 4;
  } else {
    const uint8_t black_bit = image.zero_is_black ? 0 : 1;
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t bit = (in[x >> 3] >> (7 - (x & 7))) & 1;
      out[x] = bit == black_bit ? 0 : 15;
    }
  }
}

}  // namespace

struct RowWriter::State {
  ByteSink* sink = nullptr;
  OutputFormat format = OutputFormat::pbm;
  ImageView shape;
  // A row too long for the sink's block, made when the first such row comes: a begun writer
  // holds no memory of the image's size before it has rows to write.
  std::vector<uint8_t> big;
  std::unique_ptr<PngRows> png;
  TiffRowWriter tiff;
};

RowWriter::RowWriter() = default;
RowWriter::~RowWriter() = default;

std::string RowWriter::begin(ByteSink& sink, const ImageView& shape, OutputFormat format) {
  try {
    state_ = std::make_unique<State>();
    State& s = *state_;
    s.sink = &sink;
    s.format = format;
    s.shape = shape;
    s.shape.pixels = nullptr;
    switch (format) {
      case OutputFormat::pbm: {
        if (shape.header.kind != PixelKind::bilevel) {
          return "a grey image cannot be written as PBM";
        }
        sink.write(header_text("P4", shape.header, ""));
        break;
      }
      case OutputFormat::pgm: {
        sink.write(header_text("P5", shape.header, "15\n"));
        break;
      }
      case OutputFormat::png: {
        std::string e;
        const FormatLibraries* libraries = format_libraries(e);
        if (libraries == nullptr) return e;
        s.png = libraries->png_rows();
        return s.png->begin(sink, s.shape);
      }
      case OutputFormat::tiff:
        return s.tiff.begin(s.shape);
    }
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  return {};
}

std::string RowWriter::put(const uint8_t* row) {
  State& s = *state_;
  try {
    switch (s.format) {
      case OutputFormat::pbm: {
        const size_t n = (static_cast<size_t>(s.shape.header.width) + 7) / 8;
        if (n <= ByteSink::kBlock) {
          bilevel_row(row, s.sink->reserve(n), s.shape.header.width, s.shape.zero_is_black);
          s.sink->commit(n);
        } else {
          s.big.resize(n);
          bilevel_row(row, s.big.data(), s.shape.header.width, s.shape.zero_is_black);
          s.sink->write(s.big.data(), n);
        }
        break;
      }
      case OutputFormat::pgm: {
        const size_t n = static_cast<size_t>(s.shape.header.width);
        if (n <= ByteSink::kBlock) {
          pgm_row(s.shape, row, s.sink->reserve(n));
          s.sink->commit(n);
        } else {
          s.big.resize(n);
          pgm_row(s.shape, row, s.big.data());
          s.sink->write(s.big.data(), n);
        }
        break;
      }
      case OutputFormat::png:
        if (std::string e = s.png->put(row); !e.empty()) return e;
        break;
      case OutputFormat::tiff:
        return s.tiff.put(row);
    }
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  // A sink that failed fails every row after it; the first failure is the one told.
  if (!s.sink->ok()) return s.sink->error();
  return {};
}

std::string RowWriter::finish() {
  State& s = *state_;
  try {
    if (s.format == OutputFormat::png) {
      if (std::string e = s.png->finish(); !e.empty()) return e;
    }
    if (s.format == OutputFormat::tiff) {
      if (std::string e = s.tiff.finish(*s.sink); !e.empty()) return e;
    }
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  if (!s.sink->flush()) return s.sink->error();
  return {};
}

std::string write_image(ByteSink& sink, const ImageView& image, OutputFormat format) {
  if (format == OutputFormat::pbm && image.header.kind == PixelKind::bilevel) {
    // Rows that lie in memory for the whole write can leave from where they are.
    try {
      write_pbm(sink, image);
    } catch (const std::bad_alloc&) {
      return "out of memory";
    }
    if (!sink.flush()) return sink.error();
    return {};
  }
  RowWriter writer;
  if (std::string e = writer.begin(sink, image, format); !e.empty()) return e;
  for (int32_t y = 0; y < image.header.height; ++y) {
    if (std::string e = writer.put(image.row(y)); !e.empty()) return e;
  }
  return writer.finish();
}

}  // namespace abic::imageio
