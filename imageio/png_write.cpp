// PNG writer through libpng: 1-bit grey (0 black) or 4-bit grey, a row at a time to the sink.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "byte_io.h"
#include "format_libraries.h"
#include "image.h"

namespace abic::imageio {

namespace {

struct PngWriteContext {
  ByteSink* sink;
  char message[200];
};

void png_write_bytes(png_structp png, png_bytep data, size_t length) {
  auto* ctx = static_cast<PngWriteContext*>(png_get_io_ptr(png));
  try {
    ctx->sink->write(data, length);
  } catch (const std::bad_alloc&) {
    png_error(png, "out of memory");
  }
}

void png_flush_bytes(png_structp) {}

void png_write_fail(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<PngWriteContext*>(png_get_error_ptr(png));
  std::snprintf(ctx->message, sizeof ctx->message, "%s", message);
  png_longjmp(png, 1);
}

void png_write_warn(png_structp, png_const_charp) {}

// The writer's state, kept outside the frames that call setjmp. Every call into libpng that can
// fail runs in a frame of its own that sets the jump buffer, so that a row at a time works as well
// as a whole image.
struct PngWriteJob {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngWriteContext ctx{};
  ImageView shape;
  std::vector<uint8_t> row;  // a bi-level row turned over, made with the first row

  ~PngWriteJob() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  }
};

bool png_write_head(PngWriteJob& job) {
  png_structp png = job.png;
  png_infop info = job.info;
  if (setjmp(png_jmpbuf(png))) return false;
  const ImageView& image = job.shape;
  const bool bilevel = image.header.kind == PixelKind::bilevel;
  png_set_write_fn(png, &job.ctx, png_write_bytes, png_flush_bytes);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.header.width),
               static_cast<png_uint_32>(image.header.height), bilevel ? 1 : 4, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Row filters do not pay on bi-level documents; grey keeps libpng's adaptive choice.
  if (bilevel) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  // A resolution known in inches or centimetres goes into pHYs, which counts pixels per metre.
  const Resolution& r = image.resolution;
  if (r.known() && r.unit != Resolution::Unit::none) {
    const double per_metre = r.unit == Resolution::Unit::inch ? 100 / 2.54 : 100;
    const auto dots = [&](double v) {
      return static_cast<png_uint_32>(std::clamp(std::round(v * per_metre), 1.0, 2147483647.0));
    };
    png_set_pHYs(png, info, dots(r.x), dots(r.y), PNG_RESOLUTION_METER);
  }
  png_write_info(png, info);
  return true;
}

bool png_write_one_row(PngWriteJob& job, const uint8_t* in) {
  png_structp png = job.png;
  if (setjmp(png_jmpbuf(png))) return false;
  if (job.shape.header.kind == PixelKind::bilevel) {
    // In a grey PNG 0 is black.
    job.row.resize((static_cast<size_t>(job.shape.header.width) + 7) / 8);
    bilevel_row(in, job.row.data(), job.shape.header.width, !job.shape.zero_is_black);
    png_write_row(png, job.row.data());
  } else {
    png_write_row(png, in);
  }
  return true;
}

bool png_write_tail(PngWriteJob& job) {
  png_structp png = job.png;
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_end(png, nullptr);
  return true;
}

std::string png_failure(const PngWriteJob& job) {
  return std::string("cannot write PNG: ") + job.ctx.message;
}

// The rows of one PNG.
struct PngWriter final : PngRows {
  PngWriteJob job;

  std::string begin(ByteSink& sink, const ImageView& shape) override {
    job.ctx.sink = &sink;
    job.shape = shape;
    job.png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &job.ctx, png_write_fail, png_write_warn);
    if (job.png == nullptr) return "out of memory";
    job.info = png_create_info_struct(job.png);
    if (job.info == nullptr) return "out of memory";
    if (!png_write_head(job)) return png_failure(job);
    return {};
  }

  std::string put(const uint8_t* row) override {
    if (!png_write_one_row(job, row)) return png_failure(job);
    return {};
  }

  std::string finish() override {
    if (!png_write_tail(job)) return png_failure(job);
    return {};
  }
};

}  // namespace

std::unique_ptr<PngRows> libs::png_rows() {
  return std::make_unique<PngWriter>();
}

}  // namespace abic::imageio
