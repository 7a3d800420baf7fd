// PNG through libpng: 1-bit grey and two-colour palettes as bi-level images, everything else
// brought down to 4-bit grey (colour by its luma, transparency laid over white).
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "byte_io.h"
#include "format_readers.h"
#include "image.h"

namespace abic::imageio {

namespace {

// ---- PNG ----

// What the libpng callbacks share with the reader. Plain data only: libpng leaves through
// longjmp, which must not cross anything with a destructor.
struct PngContext {
  ByteSource* source;
  bool cut;
  char message[200];
};

void png_read_bytes(png_structp png, png_bytep data, size_t length) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  if (ctx->source->read(data, length) != length) {
    ctx->cut = ctx->source->error().empty();
    png_error(png, "read error");
  }
}

void png_fail(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
  std::snprintf(ctx->message, sizeof ctx->message, "%s", message);
  png_longjmp(png, 1);
}

void png_warn(png_structp, png_const_charp) {}

// The reader's state. It lives outside the frame that calls setjmp, so a longjmp out of libpng
// skips no destructor; png_run's own locals are all plain values.
struct PngJob {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngContext ctx{};
  const RowStorage* storage = nullptr;
  const ReadLimits* limits = nullptr;
  ReadInfo* out = nullptr;
  std::string error;
  std::vector<png_bytep> pointers;
  std::vector<uint8_t> scratch;
  std::vector<uint8_t> pass_row;
  std::vector<uint8_t> table;
};

// Converts one row of 8- or 16-bit samples (grey, grey+alpha, RGB or RGBA) to 4-bit grey.
// Transparent pixels are laid over white.
void convert_png_row(const uint8_t* in, uint8_t* out, int32_t width, int channels, int depth,
                     const std::vector<uint8_t>& table, size_t pitch) {
  const uint32_t maxval = depth == 16 ? 65535 : 255;
  std::memset(out, 0, pitch);
  for (int32_t x = 0; x < width; ++x) {
    uint32_t s[4] = {0, 0, 0, 0};
    for (int c = 0; c < channels; ++c) {
      s[c] = depth == 16 ? static_cast<uint32_t>(in[0] << 8 | in[1]) : in[0];
      in += depth == 16 ? 2 : 1;
    }
    uint32_t v = channels >= 3 ? luma(s[0], s[1], s[2]) : s[0];
    if (channels == 2 || channels == 4) {
      const uint64_t a = s[channels - 1];
      v = static_cast<uint32_t>((v * a + uint64_t{maxval} * (maxval - a) + maxval / 2) / maxval);
    }
    put_nibble(out, x, table[v]);
  }
}

// Runs libpng under setjmp. Returns false when libpng failed (its message in ctx) or when
// job.error was set.
bool png_run(PngJob& job) {
  png_structp png = job.png;
  png_infop info = job.info;
  if (setjmp(png_jmpbuf(png))) return false;

  png_set_read_fn(png, &job.ctx, png_read_bytes);
  // Sizes up to the codec's (checked below, with the pixel limit), and ancillary chunks that
  // cannot make a reader hold more than a few megabytes: none of them is kept.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_chunk_malloc_max(png, 8 << 20);
  png_set_chunk_cache_max(png, 256);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, color = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &color, &interlace, nullptr, nullptr);

  // Bit depth 1 (grey, or a palette of two colours) gives a bi-level image; anything else grey.
  const bool bilevel =
      depth == 1 && (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_PALETTE);
  if (!bilevel && (color & PNG_COLOR_MASK_COLOR) != 0) {
    job.out->reduced = true;
  } else if (!bilevel && depth > 4) {
    job.out->reduced = true;
    job.out->levels = 1 << depth;
  }
  const PixelKind kind = bilevel ? PixelKind::bilevel : PixelKind::grey4;
  job.error = check_codec_size(width, height, kind);
  if (!job.error.empty()) return false;
  const ImageHeader header{static_cast<int32_t>(width), static_cast<int32_t>(height), kind};
  const size_t pitch = static_cast<size_t>(row_pitch(header));

  // Deflate expands at most 1032 times, so a file too short for its rows is refused before any
  // memory is given to them.
  const int64_t left = job.ctx.source->remaining();
  const uint64_t png_row_bytes =
      (uint64_t{width} * png_get_channels(png, info) * static_cast<uint64_t>(depth) + 7) / 8;
  if (left >= 0 && (png_row_bytes + 1) * height > static_cast<uint64_t>(left) * 1032 + 1024) {
    job.ctx.cut = true;
    return false;
  }

  // A two-colour palette is read as its bits, and each entry is black or white by its grey
  // value; when both entries are alike the whole image is that colour.
  bool zero_is_black = false;
  int fill = -1;
  if (bilevel && color == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &palette, &count);
    png_bytep alpha = nullptr;
    int alpha_count = 0;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
      png_get_tRNS(png, info, &alpha, &alpha_count, nullptr);
    }
    bool dark[2] = {false, false};
    for (int i = 0; i < 2 && i < count; ++i) {
      uint32_t v = luma(palette[i].red, palette[i].green, palette[i].blue);
      if (i < alpha_count) v = (v * alpha[i] + 255 * (255u - alpha[i]) + 127) / 255;
      dark[i] = v < 128;
    }
    if (count < 2) dark[1] = dark[0];
    if (dark[0] == dark[1]) fill = dark[0] ? 0xFF : 0x00;
    zero_is_black = dark[0] && !dark[1];
  } else if (bilevel) {
    zero_is_black = true;  // a 1-bit grey PNG has 0 black and 1 white
  }

  if (!bilevel) {
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  }
  // Grey interlaced images are put together here, a row of a pass at a time; libpng merges the
  // passes of bi-level ones straight in the rows.
  const int passes = interlace != PNG_INTERLACE_NONE ? 7 : 1;
  if (bilevel) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  const int out_depth = png_get_bit_depth(png, info);
  const size_t rowbytes = png_get_rowbytes(png, info);

  uint8_t* rows = nullptr;
  job.error = allocate_rows(*job.storage, header, *job.limits, rows);
  if (!job.error.empty()) return false;

  if (bilevel) {
    // libpng writes the bits straight into the rows; interlaced passes are merged there, in rows
    // cleared before. Rows of a plain file are cleared one at a time as they are read, so that
    // the rows' memory is written only as the data arrives.
    if (passes > 1) {
      std::memset(rows, 0, pitch * height);
      job.pointers.resize(height);
      for (png_uint_32 y = 0; y < height; ++y) job.pointers[y] = rows + pitch * y;
      png_read_image(png, job.pointers.data());
    } else {
      for (png_uint_32 y = 0; y < height; ++y) {
        std::memset(rows + pitch * y, 0, pitch);
        png_read_row(png, rows + pitch * y, nullptr);
      }
    }
    const int rest = static_cast<int>(width % 8);
    const uint8_t last_mask = rest == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - rest));
    const size_t row_bytes = (width + 7) / 8;
    for (png_uint_32 y = 0; y < height; ++y) {
      uint8_t* row = rows + pitch * y;
      if (fill >= 0) std::memset(row, fill, row_bytes);
      row[row_bytes - 1] &= last_mask;
    }
  } else {
    job.table = grey_table(out_depth == 16 ? 65535 : 255);
    if (passes > 1) {
      // Interlaced: each pass's rows arrive as rows of their own, of every n-th pixel, and their
      // grey values go straight to their places in the rows, so that no more than one row is
      // held at the file's depth (the whole image at 16-bit RGBA would take 16 times the
      // rows' memory).
      std::memset(rows, 0, pitch * height);
      job.scratch.resize(rowbytes);
      job.pass_row.resize(pitch);
      for (int pass = 0; pass < 7; ++pass) {
        const png_uint_32 cols = PNG_PASS_COLS(width, pass);
        const png_uint_32 pass_rows = PNG_PASS_ROWS(height, pass);
        if (cols == 0 || pass_rows == 0) continue;
        const ImageHeader pass_header{static_cast<int32_t>(cols), 1, PixelKind::grey4};
        for (png_uint_32 r = 0; r < pass_rows; ++r) {
          png_read_row(png, job.scratch.data(), nullptr);
          convert_png_row(job.scratch.data(), job.pass_row.data(), pass_header.width, channels,
                          out_depth, job.table, job.pass_row.size());
          uint8_t* row = rows + pitch * PNG_ROW_FROM_PASS_ROW(r, pass);
          for (png_uint_32 i = 0; i < cols; ++i) {
            const uint8_t v = (i & 1) ? job.pass_row[i >> 1] & 0x0F : job.pass_row[i >> 1] >> 4;
            put_nibble(row, static_cast<int32_t>(PNG_COL_FROM_PASS_COL(i, pass)), v);
          }
        }
      }
    } else {
      job.scratch.resize(rowbytes);
      for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, job.scratch.data(), nullptr);
        convert_png_row(job.scratch.data(), rows + pitch * y, header.width, channels, out_depth,
                        job.table, pitch);
      }
    }
  }
  png_read_end(png, nullptr);
  job.out->header = header;
  job.out->zero_is_black = zero_is_black;
  return true;
}

}  // namespace

std::string read_png(ByteSource& source, const RowStorage& storage, ReadInfo& info,
                     const ReadLimits& limits) {
  info.format = FileFormat::png;
  PngJob job;
  job.ctx.source = &source;
  job.storage = &storage;
  job.limits = &limits;
  job.out = &info;
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job.ctx, png_fail, png_warn);
  if (job.png == nullptr) return "out of memory";
  job.info = png_create_info_struct(job.png);
  if (job.info == nullptr) {
    png_destroy_read_struct(&job.png, nullptr, nullptr);
    return "out of memory";
  }
  const bool ok = png_run(job);
  png_destroy_read_struct(&job.png, &job.info, nullptr);
  if (ok) return {};
  if (!job.error.empty()) return job.error;
  if (job.ctx.cut) return "the PNG file is cut short";
  if (!source.error().empty()) return source.error();
  return std::string("bad PNG: ") + job.ctx.message;
}

}  // namespace abic::imageio
