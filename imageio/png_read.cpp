// PNG through libpng: 1-bit grey and two-colour palettes as bi-level images, everything else
// brought down to 4-bit grey (colour by its luma, transparency laid over white).
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "byte_io.h"
#include "format_libraries.h"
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
  bool other = false;  // a grey pixel not exactly black or white was read
  ColourPair colours;  // the colours of its pixels, up to two
};

// Converts one row of 8- or 16-bit samples (grey, grey+alpha, RGB or RGBA) to 4-bit grey.
// Transparent pixels are laid over white.
// Sets `other` when a pixel is not exactly black or white (or is in colour), and counts the
// colours in `colours`.
void convert_png_row(const uint8_t* in, uint8_t* out, int32_t width, int channels, int depth,
                     const std::vector<uint8_t>& table, size_t pitch, bool& other,
                     ColourPair& colours) {
  const uint32_t maxval = depth == 16 ? 65535 : 255;
  std::memset(out, 0, pitch);
  uint32_t seen = 0;
  for (int32_t x = 0; x < width; ++x) {
    uint32_t s[4] = {0, 0, 0, 0};
    for (int c = 0; c < channels; ++c) {
      s[c] = depth == 16 ? static_cast<uint32_t>(in[0] << 8 | in[1]) : in[0];
      in += depth == 16 ? 2 : 1;
    }
    uint32_t v = channels >= 3 ? luma(s[0], s[1], s[2]) : s[0];
    if (channels >= 3) seen |= (s[0] ^ s[1]) | (s[1] ^ s[2]);
    const uint32_t grey = v;
    bool blended = false;
    if (channels == 2 || channels == 4) {
      const uint64_t a = s[channels - 1];
      blended = a != maxval;
      v = static_cast<uint32_t>((v * a + uint64_t{maxval} * (maxval - a) + maxval / 2) / maxval);
    }
    seen |= static_cast<uint32_t>(v != 0 && v != maxval);
    if (blended) {
      colours.see_blend();
    } else if (channels >= 3) {
      colours.see(s[0], s[1], s[2], maxval, table[v]);
    } else {
      colours.see(grey, grey, grey, maxval, table[v]);
    }
    put_nibble(out, x, table[v]);
  }
  other = other || seen != 0;
}

// What the header of a PNG says of its image. Plain values only, as everything in the frames
// that libpng may leave through longjmp.
struct PngShape {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  int color = 0;
  bool interlaced = false;
  // Bit depth 1 (grey, or a palette of two colours) gives a bi-level image; anything else grey.
  bool bilevel = false;
  ImageHeader header;
  size_t pitch = 0;
};

// Reads the header and checks the image's size against the codec and the file's length.
// Returns false when it cannot be read, with job.error or job.ctx set.
bool png_read_shape(PngJob& job, PngShape& shape) {
  png_structp png = job.png;
  png_infop info = job.info;
  png_set_read_fn(png, &job.ctx, png_read_bytes);
  // Sizes up to the codec's (checked below, with the pixel limit), and ancillary chunks that
  // cannot make a reader hold more than a few megabytes: none of them is kept.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_chunk_malloc_max(png, 8 << 20);
  png_set_chunk_cache_max(png, 256);
  png_read_info(png, info);
  int interlace = 0;
  png_get_IHDR(png, info, &shape.width, &shape.height, &shape.depth, &shape.color, &interlace,
               nullptr, nullptr);
  shape.interlaced = interlace != PNG_INTERLACE_NONE;
  // pHYs: pixels per metre (kept as per centimetre, as TIFF says it), or only an aspect ratio.
  png_uint_32 ppu_x = 0;
  png_uint_32 ppu_y = 0;
  int ppu_unit = PNG_RESOLUTION_UNKNOWN;
  if (png_get_pHYs(png, info, &ppu_x, &ppu_y, &ppu_unit) != 0 && ppu_x > 0 && ppu_y > 0) {
    const bool metre = ppu_unit == PNG_RESOLUTION_METER;
    job.out->resolution.unit = metre ? Resolution::Unit::centimetre : Resolution::Unit::none;
    job.out->resolution.x = metre ? ppu_x / 100.0 : ppu_x;
    job.out->resolution.y = metre ? ppu_y / 100.0 : ppu_y;
  }
  shape.bilevel = shape.depth == 1 &&
                  (shape.color == PNG_COLOR_TYPE_GRAY || shape.color == PNG_COLOR_TYPE_PALETTE);
  if (!shape.bilevel && (shape.color & PNG_COLOR_MASK_COLOR) != 0) {
    job.out->reduced = true;
  } else if (!shape.bilevel && shape.depth > 4) {
    job.out->reduced = true;
    job.out->levels = 1 << shape.depth;
  }
  const PixelKind kind = shape.bilevel ? PixelKind::bilevel : PixelKind::grey4;
  job.error = check_codec_size(shape.width, shape.height, kind);
  if (!job.error.empty()) return false;
  shape.header = {static_cast<int32_t>(shape.width), static_cast<int32_t>(shape.height), kind};
  shape.pitch = static_cast<size_t>(row_pitch(shape.header));
  // Deflate expands at most 1032 times, so a file too short for its rows is refused before any
  // memory is given to them.
  const int64_t left = job.ctx.source->remaining();
  const uint64_t png_row_bytes =
      (uint64_t{shape.width} * png_get_channels(png, info) * static_cast<uint64_t>(shape.depth) +
       7) /
      8;
  if (left >= 0 && (png_row_bytes + 1) * shape.height > static_cast<uint64_t>(left) * 1032 + 1024) {
    job.ctx.cut = true;
    return false;
  }
  return true;
}

// The colour sense of a bi-level PNG: a two-colour palette is read as its bits, and each entry is
// black or white by its grey value; when both entries are alike the whole image is that colour
// (`fill`, else -1). A 1-bit grey PNG has 0 black and 1 white.
void png_bilevel_sense(PngJob& job, const PngShape& shape, bool& zero_is_black, int& fill) {
  fill = -1;
  zero_is_black = true;
  if (shape.color != PNG_COLOR_TYPE_PALETTE) return;
  png_colorp palette = nullptr;
  int count = 0;
  png_get_PLTE(job.png, job.info, &palette, &count);
  png_bytep alpha = nullptr;
  int alpha_count = 0;
  if (png_get_valid(job.png, job.info, PNG_INFO_tRNS)) {
    png_get_tRNS(job.png, job.info, &alpha, &alpha_count, nullptr);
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
}

// libpng writes the bits straight into the rows; interlaced passes are merged there, in rows
// cleared before. Rows of a plain file are cleared one at a time as they are read, so that the
// rows' memory is written only as the data arrives.
void png_read_bilevel(PngJob& job, const PngShape& shape, uint8_t* rows, int fill) {
  const size_t pitch = shape.pitch;
  if (shape.interlaced) {
    std::memset(rows, 0, pitch * shape.height);
    job.pointers.resize(shape.height);
    for (png_uint_32 y = 0; y < shape.height; ++y) job.pointers[y] = rows + pitch * y;
    png_read_image(job.png, job.pointers.data());
  } else {
    for (png_uint_32 y = 0; y < shape.height; ++y) {
      std::memset(rows + pitch * y, 0, pitch);
      png_read_row(job.png, rows + pitch * y, nullptr);
    }
  }
  const int rest = static_cast<int>(shape.width % 8);
  const uint8_t last_mask = rest == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - rest));
  const size_t row_bytes = (shape.width + 7) / 8;
  for (png_uint_32 y = 0; y < shape.height; ++y) {
    uint8_t* row = rows + pitch * y;
    if (fill >= 0) std::memset(row, fill, row_bytes);
    row[row_bytes - 1] &= last_mask;
  }
}

// Interlaced grey: each pass's rows arrive as rows of their own, of every n-th pixel, and their
// grey values go straight to their places in the rows, so that no more than one row is held at
// the file's depth (the whole image at 16-bit RGBA would take 16 times the rows' memory).
void png_read_grey_passes(PngJob& job, const PngShape& shape, uint8_t* rows, int channels,
                          int depth) {
  std::memset(rows, 0, shape.pitch * shape.height);
  job.pass_row.resize(shape.pitch);
  for (int pass = 0; pass < 7; ++pass) {
    const png_uint_32 cols = PNG_PASS_COLS(shape.width, pass);
    const png_uint_32 pass_rows = PNG_PASS_ROWS(shape.height, pass);
    if (cols == 0 || pass_rows == 0) continue;
    for (png_uint_32 r = 0; r < pass_rows; ++r) {
      png_read_row(job.png, job.scratch.data(), nullptr);
      convert_png_row(job.scratch.data(), job.pass_row.data(), static_cast<int32_t>(cols), channels,
                      depth, job.table, job.pass_row.size(), job.other, job.colours);
      uint8_t* row = rows + shape.pitch * PNG_ROW_FROM_PASS_ROW(r, pass);
      for (png_uint_32 i = 0; i < cols; ++i) {
        const uint8_t v = (i & 1) ? job.pass_row[i >> 1] & 0x0F : job.pass_row[i >> 1] >> 4;
        put_nibble(row, static_cast<int32_t>(PNG_COL_FROM_PASS_COL(i, pass)), v);
      }
    }
  }
}

// Grey, grey with alpha, palette and colour images, brought to 4-bit grey a row at a time.
void png_read_grey(PngJob& job, const PngShape& shape, uint8_t* rows) {
  const int channels = png_get_channels(job.png, job.info);
  const int depth = png_get_bit_depth(job.png, job.info);
  job.table = grey_table(depth == 16 ? 65535 : 255);
  job.scratch.resize(png_get_rowbytes(job.png, job.info));
  if (shape.interlaced) return png_read_grey_passes(job, shape, rows, channels, depth);
  for (png_uint_32 y = 0; y < shape.height; ++y) {
    png_read_row(job.png, job.scratch.data(), nullptr);
    convert_png_row(job.scratch.data(), rows + shape.pitch * y, shape.header.width, channels, depth,
                    job.table, shape.pitch, job.other, job.colours);
  }
}

// Runs libpng under setjmp. Returns false when libpng failed (its message in ctx) or when
// job.error was set.
bool png_run(PngJob& job) {
  png_structp png = job.png;
  png_infop info = job.info;
  if (setjmp(png_jmpbuf(png))) return false;
  PngShape shape;
  if (!png_read_shape(job, shape)) return false;
  bool zero_is_black = false;
  int fill = -1;
  if (shape.bilevel) {
    png_bilevel_sense(job, shape, zero_is_black, fill);
    // Grey interlaced images are put together here, a row of a pass at a time; libpng merges
    // the passes of bi-level ones straight in the rows.
    png_set_interlace_handling(png);
  } else {
    if (shape.color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (shape.color == PNG_COLOR_TYPE_GRAY && shape.depth < 8) {
      png_set_expand_gray_1_2_4_to_8(png);
    }
  }
  png_read_update_info(png, info);
  uint8_t* rows = nullptr;
  job.error = allocate_rows(*job.storage, shape.header, *job.limits, rows);
  if (!job.error.empty()) return false;
  if (shape.bilevel) {
    png_read_bilevel(job, shape, rows, fill);
  } else {
    png_read_grey(job, shape, rows);
  }
  png_read_end(png, nullptr);
  job.out->header = shape.header;
  job.out->zero_is_black = zero_is_black;
  job.out->two_level = !shape.bilevel && !job.other;
  if (!shape.bilevel) job.out->colours = job.colours;
  return true;
}

}  // namespace

std::string libs::read_png(ByteSource& source, const RowStorage& storage, ReadInfo& info,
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
