// Image writers: PBM (P4), PGM (P5, maxval 15) and PNG (1-bit or 4-bit grey), streaming the
// rows through the sink's buffer; TIFF is in tiff_write.cpp.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "image.h"
#include "io.h"
#include "tiff.h"

namespace abic::tool {

namespace {

// Builds the text that opens a PBM or PGM file. A 10 by 2 bi-level image gives "P4\n10 2\n"; for
// PGM the tail adds the maxval line. Two 32-bit numbers take at most 11 characters each, so the
// buffer has room to spare.
std::string header_text(const char* magic, const ImageHeader& h, const char* tail) {
  char text[96];
  std::snprintf(text, sizeof text, "%s\n%d %d\n%s", magic, static_cast<int>(h.width),
                static_cast<int>(h.height), tail);
  return text;
}

// Copies a bi-level row's pixel bytes, inverted when asked, with the bits after the last pixel
// cleared.
void bilevel_row(const uint8_t* in, uint8_t* out, int32_t width, bool invert) {
  // Rounds up to whole bytes: a width of 10 takes 2.
  const size_t n = (static_cast<size_t>(width) + 7) / 8;
  if (invert) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~in[i]);
  } else {
    std::memcpy(out, in, n);
  }
  const int rest = width % 8;
  // A width of 10 leaves rest 2, so the last byte is masked with 0xC0 and keeps its top two bits.
  // Inversion turns clear padding into ones, so the mask has to come after it.
  if (rest != 0) out[n - 1] &= static_cast<uint8_t>(0xFF << (8 - rest));
}

void write_pbm(ByteSink& sink, const ImageView& image) {
  sink.write(header_text("P4", image.header, ""));
  const size_t n = (static_cast<size_t>(image.header.width) + 7) / 8;
  const int rest = image.header.width % 8;
  // The padding bits of a row's last byte, the complement of the mask in bilevel_row: a width of
  // 10 gives 0x3F. PBM codes black as 1, so a row can go out unchanged only when zero is not black
  // and these bits are clear.
  const uint8_t pad = rest == 0 ? 0 : static_cast<uint8_t>(0xFF >> rest);
  for (int32_t y = 0; y < image.header.height; ++y) {
    // A row that needs no change goes out from where it lies: no copy, and rows that follow one
    // another in memory leave in one piece.
    if (!image.zero_is_black && (image.row(y)[n - 1] & pad) == 0) {
      sink.write_in_place(image.row(y), n);
    } else if (n <= ByteSink::kBlock) {
      // The row is built directly in the sink's buffer, which spares a temporary; this way is
      // taken for rows of at most kBlock bytes.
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
void pgm_row(const ImageView& image, int32_t y, uint8_t* out) {
  const uint8_t* in = image.row(y);
  const int32_t w = image.header.width;
  if (image.header.kind == PixelKind::grey4) {
    // Two pixels share a byte, the left one in the high half. The loop stops before an unpaired
    // last pixel: with a width of 5 it handles pixels 0 to 3, and the line after it takes pixel 4
    // from the high half of in[2].
    for (int32_t x = 0; x + 1 < w; x += 2) {
      out[x] = in[x >> 1] >> 4;
      out[x + 1] = in[x >> 1] & 0x0F;
    }
    if (w & 1) out[w - 1] = in[w >> 1] >> 4;
  } else {
    const uint8_t black_bit = image.zero_is_black ? 0 : 1;
    for (int32_t x = 0; x < w; ++x) {
      // The leftmost pixel is the top bit of its byte: pixel 10 is in byte 1, shifted down by 5.
      const uint8_t bit = (in[x >> 3] >> (7 - (x & 7))) & 1;
      out[x] = bit == black_bit ? 0 : 15;
    }
  }
}

void write_pgm(ByteSink& sink, const ImageView& image) {
  sink.write(header_text("P5", image.header, "15\n"));
  const size_t n = static_cast<size_t>(image.header.width);
  // Stays empty when a row fits a block, and that emptiness is what selects the path in the loop
  // below.
  std::vector<uint8_t> big(n > ByteSink::kBlock ? n : 0);
  for (int32_t y = 0; y < image.header.height; ++y) {
    if (big.empty()) {
      pgm_row(image, y, sink.reserve(n));
      sink.commit(n);
    } else {
      pgm_row(image, y, big.data());
      sink.write(big.data(), n);
    }
  }
}

// Handed to libpng twice, as the io pointer for writing and as the error pointer for failures, so
// both callbacks reach the same object.
struct PngWriteContext {
  ByteSink* sink;
  char message[200];
};

void png_write_bytes(png_structp png, png_bytep data, size_t length) {
  auto* ctx = static_cast<PngWriteContext*>(png_get_io_ptr(png));
  // libpng is C code, so an exception must not travel through its frames; it is turned into a
  // libpng error here.
  try {
    ctx->sink->write(data, length);
  } catch (const std::bad_alloc&) {
    png_error(png, "out of memory");
  }
}

void png_flush_bytes(png_structp) {}

// libpng requires that an error handler does not return. The message is copied first, cut to 199
// characters if longer, and the jump then lands at the setjmp in png_write_run.
void png_write_fail(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<PngWriteContext*>(png_get_error_ptr(png));
  std::snprintf(ctx->message, sizeof ctx->message, "%s", message);
  png_longjmp(png, 1);
}

void png_write_warn(png_structp, png_const_charp) {}

// The writer's state, kept outside the frame that calls setjmp.
struct PngWriteJob {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngWriteContext ctx{};
  const ImageView* image = nullptr;
  std::vector<uint8_t> row;
};

bool png_write_run(PngWriteJob& job) {
  png_structp png = job.png;
  png_infop info = job.info;
  // Returns 0 when first called and 1 after png_write_fail jumps back, so one test covers every
  // libpng failure below.
  if (setjmp(png_jmpbuf(png))) return false;
  const ImageView& image = *job.image;
  const bool bilevel = image.header.kind == PixelKind::bilevel;
  png_set_write_fn(png, &job.ctx, png_write_bytes, png_flush_bytes);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.header.width),
               static_cast<png_uint_32>(image.header.height), bilevel ? 1 : 4, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Row filters do not pay on bi-level documents; grey keeps libpng's adaptive choice.
  if (bilevel) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  for (int32_t y = 0; y < image.header.height; ++y) {
    // Only bi-level rows need a copy. Grey rows already hold two pixels a byte, high half first,
    // as 4-bit PNG does.
    if (bilevel) {
      // In a grey PNG 0 is black.
      bilevel_row(image.row(y), job.row.data(), image.header.width, !image.zero_is_black);
      png_write_row(png, job.row.data());
    } else {
      png_write_row(png, image.row(y));
    }
  }
  png_write_end(png, nullptr);
  return true;
}

std::string write_png(ByteSink& sink, const ImageView& image) {
  PngWriteJob job;
  job.ctx.sink = &sink;
  job.image = &image;
  // Sized before png_write_run, so that no container is allocated in the function the jump can
  // abandon.
  job.row.resize((static_cast<size_t>(image.header.width) + 7) / 8);
  job.png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &job.ctx, png_write_fail, png_write_warn);
  if (job.png == nullptr) return "out of memory";
  job.info = png_create_info_struct(job.png);
  if (job.info == nullptr) {
    png_destroy_write_struct(&job.png, nullptr);
    return "out of memory";
  }
  const bool ok = png_write_run(job);
  // Runs after success and failure alike, since png_write_run reports both by returning.
  png_destroy_write_struct(&job.png, &job.info);
  if (!ok) return std::string("cannot write PNG: ") + job.ctx.message;
  return {};
}

}  // namespace

// Returns an empty string on success, otherwise the reason.
std::string write_image(ByteSink& sink, const ImageView& image, OutputFormat format) {
  std::string error;
  try {
    switch (format) {
      case OutputFormat::pbm:
        if (image.header.kind != PixelKind::bilevel) {
          return "a grey image cannot be written as PBM";
        }
        write_pbm(sink, image);
        break;
      case OutputFormat::pgm:
        write_pgm(sink, image);
        break;
      case OutputFormat::png:
        error = write_png(sink, image);
        break;
      case OutputFormat::tiff:
        error = write_tiff(sink, image);
        break;
    }
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  if (!error.empty()) return error;
  // The PBM and PGM writers return nothing, so a failure to write their output is reported from
  // here.
  if (!sink.flush()) return sink.error();
  return {};
}

}  // namespace abic::tool
