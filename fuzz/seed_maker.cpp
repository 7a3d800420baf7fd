// Writes the seed corpora of the fuzz targets into OUT_DIR/<target>/: code strings made by the
// encoder for images of many shapes, rasters in the raw encode target's input layout, images in
// every format the tool's readers take, TIFF files of many layouts, and hex text files. With a
// corpus folder, a crop of a real document page is added to the code strings, rasters and images.
//
// Usage: fuzz_seed_maker OUT_DIR [CORPUS_DIR]
#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <abic/common.h>
#include <abic/global_memory.h>
#include <abic/raw.h>
#include "g4/encoder.h"
#include "imageio/byte_io.h"
#include "imageio/image.h"
#include "tests/support/tiff_maker.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Set once by main from the first argument, before the first directory or seed is made; write_seed
// joins it to each path with a slash.
std::string out_dir;
// Counts completed writes, not distinct files: a second seed under a name already used would
// replace the first and still add one.
int written = 0;

// Makes one level only, so parents have to come first. A directory that is already there counts as
// success, which lets a run reuse an earlier tree; errno is looked at only after mkdir has failed.
bool make_dir(const std::string& path) {
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// The target's directory must exist already. A failure ends the whole program, so callers need no
// error path.
void write_seed(const char* target, const std::string& name, const Bytes& bytes) {
  const std::string path = out_dir + "/" + target + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // Empty input passes this test too: fwrite of no bytes returns 0, which equals the size, and an
  // empty file is left.
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::fprintf(stderr, "fuzz_seed_maker: cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::fclose(f);
  ++written;
}

// Copies by iterator range, so zero bytes inside the text are kept; the binary PPM and PAM seeds
// pass through here as well.
void write_text(const char* target, const std::string& name, const std::string& text) {
  write_seed(target, name, Bytes(text.begin(), text.end()));
}

// Appends the low byte first, so 300 becomes 0x2C, 0x01. Bits above the sixteenth are dropped.
void put_u16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// A bi-level or grey raster of the given shape at alignment `align`, with a pattern by `style`:
// 0 sparse specks, 1 vertical stripes, 2 blocks like printed text, 3 noise.
Bytes pattern(int32_t width, int32_t height, int32_t align, bool bilevel, int style,
              std::mt19937& rng) {
  // The width goes in as bits: a grey pixel takes 4, so 17 grey pixels ask for 68 bits, which need
  // at least 9 bytes before alignment.
  const int32_t pitch = byte_pitch(bilevel ? width : 4 * width, align);
  // Starts all zero and only pixel bits are ORed in below, so the pad bits at the end of each row
  // stay 0.
  Bytes raster(static_cast<size_t>(pitch) * static_cast<size_t>(height), 0);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint32_t v = 0;
      switch (style) {
        case 0:
          // One draw per pixel here and in the noise style; the other two styles draw nothing from
          // the generator.
          v = rng() % 29 == 0 ? 15 : 0;
          break;
        case 1:
          v = (x / 3) % 2 == 0 ? 15 : 0;
          break;
        case 2:
          // Columns 5 to 14 of every 15 and rows 0 to 6 of every 14 carry values, the rest is 0.
          // At y = 0, x = 5 gives 35 % 16 = 3 and x = 6 gives 42 % 16 = 10, so as bi-level only
          // the second is set. An image less than 6 pixels wide therefore comes out blank when
          // bi-level.
          v = ((x / 5) % 3 != 0 && (y / 7) % 2 == 0) ? static_cast<uint32_t>(x * 7 + y) % 16 : 0;
          break;
        default:
          v = rng() % 16;
          break;
      }
      uint8_t* row = raster.data() + static_cast<size_t>(y) * static_cast<size_t>(pitch);
      if (bilevel) {
        // The leftmost pixel is the top bit: x = 10 sets 0x20 in byte 1. Values 8 to 15 count as
        // set.
        if (v >= 8) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      } else {
        // Two pixels share a byte, the even x in the high half.
        row[x / 2] |= static_cast<uint8_t>(x % 2 == 0 ? v << 4 : v);
      }
    }
  }
  return raster;
}

// A seed of each raw target for one raster.
void raw_seeds(const std::string& name, const Bytes& raster, int32_t width, int32_t height,
               int32_t align, bool bilevel) {
  Bytes enc;
  // Packs the kind into bit 0, alignment less one into bits 1 to 3 and a fixed 3 from bit 4 up.
  // Bi-level at alignment 4 gives 1 | 6 | 48 = 0x37. Alignment has to stay within 1 to 8, or it
  // would spill into the field above.
  enc.push_back(static_cast<uint8_t>((bilevel ? 1 : 0) | (align - 1) << 1 | (4 - 1) << 4));
  enc.push_back(0);
  put_u16(enc, static_cast<uint32_t>(width));
  // Height has a single byte in this layout, unlike the two bytes in the decode seed below, so a
  // shape taller than 255 rows would be recorded wrongly.
  enc.push_back(static_cast<uint8_t>(height));
  enc.insert(enc.end(), raster.begin(), raster.end());
  write_seed("raw_encode", name, enc);

  // Filled in by the encoder, which allocates the code string; this function must release it, and
  // does so at its end.
  uint8_t* code = nullptr;
  int32_t length = 0;
  if (CV_EncodeABIC(raster.data(), align, width, height, &code, &length, bilevel ? 1 : 0) != 1) {
    std::fprintf(stderr, "fuzz_seed_maker: cannot encode %s\n", name.c_str());
    std::exit(1);
  }
  Bytes dec;
  // The same low four bits as the encode seed, without the field from bit 4 up. With the two
  // 16-bit sizes the header is six bytes, and the code string follows.
  dec.push_back(static_cast<uint8_t>((bilevel ? 1 : 0) | (align - 1) << 1));
  dec.push_back(0);
  put_u16(dec, static_cast<uint32_t>(width));
  put_u16(dec, static_cast<uint32_t>(height));
  dec.insert(dec.end(), code, code + length);
  write_seed("raw_decode", name, dec);
  // The size search: every fit, then at the width alone (when it fits in the byte).
  Bytes probe{1, 0};
  probe.insert(probe.end(), code, code + length);
  write_seed("probe", name, probe);
  if (width <= 256) {
    // Byte 0 goes from 1 to 9, which adds bit 3, and byte 1 holds the width less one, so a width
    // of 256 is stored as 255. The code bytes after them are unchanged.
    probe[0] = 9;
    probe[1] = static_cast<uint8_t>(width - 1);
    write_seed("probe", name + "_at_width", probe);
  }
  // The encoder hands back a pointer into a locked global block, so the handle is looked up from
  // it, unlocked and then freed. This has to follow the last copy out of `code`.
  const HGLOBAL handle = GlobalHandle(code);
  GlobalUnlock(handle);
  GlobalFree(handle);
}

// ---- images for the readers ----

// An image in the tool's layout (alignment 4) from a raster at alignment 4.
abic::imageio::Image tool_image(const Bytes& raster, int32_t width, int32_t height, bool bilevel) {
  abic::imageio::Image image;
  image.header = {width, height,
                  bilevel ? abic::imageio::PixelKind::bilevel : abic::imageio::PixelKind::grey4};
  // The pitch is computed from the header and not taken from the caller, so a raster made at
  // another alignment would have its rows read from the wrong offsets.
  image.pitch = abic::imageio::row_pitch(image.header);
  image.pixels = raster;
  return image;
}

// write_image returns a reason, empty on success; a reason here ends the program, so the result is
// always a complete file.
Bytes written_image(const abic::imageio::Image& image, abic::imageio::OutputFormat format) {
  abic::imageio::ByteSink sink;
  if (!abic::imageio::write_image(sink, abic::imageio::view_of(image), format).empty()) {
    std::fprintf(stderr, "fuzz_seed_maker: cannot write an image\n");
    std::exit(1);
  }
  return sink.bytes();
}

// Brings both kinds to one scale, 0 for black to 15 for white. A set bi-level bit is black and
// gives 0, a clear one 15; a grey nibble is returned as it stands.
uint32_t grey_at(const abic::imageio::Image& image, int32_t x, int32_t y) {
  const uint8_t* row = image.row(y);
  if (image.header.kind == abic::imageio::PixelKind::bilevel) {
    return ((row[x / 8] >> (7 - x % 8)) & 1u) != 0 ? 0 : 15;
  }
  return x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0Fu;
}

// Plain PBM, plain PGM and PPM of both kinds, written by hand: the tool writes only P4 and P5.
void netpbm_seeds(const std::string& name, const abic::imageio::Image& image) {
  const int32_t w = image.header.width;
  const int32_t h = image.header.height;
  const std::string size = std::to_string(w) + " " + std::to_string(h) + "\n";
  if (image.header.kind == abic::imageio::PixelKind::bilevel) {
    std::string p1 = "P1\n# plain\n" + size;
    for (int32_t y = 0; y < h; ++y) {
      // In PBM 1 means black, hence the test for 0. The digits are run together without spaces,
      // which the plain form allows.
      for (int32_t x = 0; x < w; ++x) p1 += grey_at(image, x, y) == 0 ? "1" : "0";
      p1 += "\n";
    }
    write_text("image_read", name + "_p1.pbm", p1);
  }
  // The three texts hold the same pixels at maxvals 15, 255 and 65535, so readers have to scale
  // each differently.
  std::string p2 = "P2\n" + size + "15\n";
  std::string p3 = "P3\n" + size + "255\n";
  std::string p6 = "P6\n" + size + "65535\n";
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t v = grey_at(image, x, y);
      p2 += std::to_string(v) + (x + 1 < w ? " " : "\n");
      // 17 stretches 0..15 to 0..255. For v = 15 this gives r = 255, g = 295 % 256 = 39, b = 0.
      // Green is always 40 away from red modulo 256, so no pixel is neutral grey.
      const uint32_t r = v * 17, g = (v * 17 + 40) % 256, b = 255 - v * 17;
      p3 += std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + "\n";
      // 257 stretches 0..255 to 0..65535. A maxval above 255 means two bytes a sample, high byte
      // first.
      for (uint32_t s : {r * 257, g * 257, b * 257}) {
        p6 += static_cast<char>(s >> 8);
        p6 += static_cast<char>(s & 0xFF);
      }
    }
  }
  write_text("image_read", name + "_p2.pgm", p2);
  write_text("image_read", name + "_p3.ppm", p3);
  write_text("image_read", name + "_p6.ppm", p6);

  // PAM, grey with alpha at 16 bits and, for bi-level images, black and white.
  const std::string dims = "WIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\n";
  std::string grey_alpha =
      "P7\n" + dims + "DEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
  std::string bw =
      "P7\n# black and white\n" + dims + "DEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n";
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // 4369 is 65535 / 15, so white becomes 65535. Alpha climbs from 0 at x = 0 to 65528 at x =
      // 8, then wraps to 8183 at x = 9.
      const uint32_t v = grey_at(image, x, y) * 4369, a = (x * 8191u) & 0xFFFF;
      for (uint32_t s : {v, a}) {
        grey_alpha += static_cast<char>(s >> 8);
        grey_alpha += static_cast<char>(s & 0xFF);
      }
      // PAM's black-and-white type has 0 for black and 1 for white, the reverse of the PBM digits
      // above.
      bw += static_cast<char>(grey_at(image, x, y) == 0 ? 0 : 1);
    }
  }
  write_text("image_read", name + "_grey_alpha.pam", grey_alpha);
  if (image.header.kind == abic::imageio::PixelKind::bilevel) {
    write_text("image_read", name + "_bw.pam", bw);
  }
}

// Takes in libpng's output in memory. png_of registers its address with libpng, so it has to stay
// in place until png_write_end is done.
struct PngOut {
  Bytes bytes;
};

// libpng calls this many times for one file; the pieces are appended in the order they come.
void png_append(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<PngOut*>(png_get_io_ptr(png));
  out->bytes.insert(out->bytes.end(), data, data + n);
}

// Nothing is buffered, so there is nothing to do. It is still passed, because with a null flush
// function libpng falls back on its default, which treats the io pointer as a FILE.
void png_no_flush(png_structp) {}

// A PNG of any colour type and depth whose samples follow the image's grey values.
Bytes png_of(const abic::imageio::Image& image, int color, int depth, bool interlaced) {
  const int32_t w = image.header.width;
  const int32_t h = image.header.height;
  // Plain grey and palette images both fall through to one channel.
  const int channels = color == PNG_COLOR_TYPE_RGB          ? 3
                       : color == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                       : color == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                            : 1;
  // Rounds up to whole bytes: 17 pixels of 2-bit grey are 34 bits, so 5 bytes.
  const size_t row_bytes = (static_cast<size_t>(w) * channels * depth + 7) / 8;
  std::vector<Bytes> rows(static_cast<size_t>(h), Bytes(row_bytes, 0));
  const uint32_t max = (1u << depth) - 1;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) {
        // A palette index follows the grey value as a sample does; alpha varies on its own.
        uint32_t v = grey_at(image, x, y) * max / 15;
        // Only the two- and four-channel types end in alpha; its value comes from the position and
        // not from the image.
        if (c == channels - 1 && (channels == 2 || channels == 4)) v = (x * 37u + y) % (max + 1);
        const size_t bit = (static_cast<size_t>(x) * channels + c) * depth;
        uint8_t* row = rows[static_cast<size_t>(y)].data();
        // PNG stores 16-bit samples high byte first.
        if (depth == 16) {
          row[bit / 8] = static_cast<uint8_t>(v >> 8);
          row[bit / 8 + 1] = static_cast<uint8_t>(v);
        } else {
          // Samples fill a byte from the top: at depth 2, x = 1 starts at bit 2 and is shifted
          // left by 4. The depths below 16 divide 8, so a sample does not straddle two bytes and
          // the shift is not negative.
          row[bit / 8] |= static_cast<uint8_t>(v << (8 - depth - bit % 8));
        }
      }
    }
  }
  PngOut out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> pointers;
  // These point into `rows`, which must not be resized or moved before png_write_image has run.
  for (Bytes& r : rows) pointers.push_back(r.data());
  // libpng reports an error by jumping back here with a nonzero value, so this stands ahead of the
  // calls that set up and write the file. Exiting means the caller never stores a partial PNG.
  if (setjmp(png_jmpbuf(png))) {
    std::fprintf(stderr, "fuzz_seed_maker: libpng refused a seed\n");
    std::exit(1);
  }
  png_set_write_fn(png, &out, png_append, png_no_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth, color,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  std::vector<png_byte> alpha;
  if (color == PNG_COLOR_TYPE_PALETTE) {
    // One entry for each index the depth can hold, running from light to dark: with 16 entries,
    // index 0 is 255, index 1 is 238 and index 15 is 0. Alpha falls by 8 an entry, to 135 at index
    // 15; past index 31 it would wrap.
    for (uint32_t i = 0; i <= max; ++i) {
      const auto g = static_cast<png_byte>(255 - i * 255 / max);
      palette.push_back({g, static_cast<png_byte>(g / 2), g});
      alpha.push_back(static_cast<png_byte>(255 - i * 8));
    }
    // Palette and transparency are emitted by png_write_info, so both must be set before it.
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
  }
  png_write_info(png, info);
  // Takes the whole image at once and makes the Adam7 passes itself, which is why all rows are
  // held in memory.
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out.bytes;
}

// The image as the tool writes it (PBM or PGM, and PNG), with the plain and PPM forms when
// `plain`, and with PNGs of every colour type, depth and interlacing when `all_pngs`.
void image_seeds(const std::string& name, const abic::imageio::Image& image, bool plain,
                 bool all_pngs) {
  using abic::imageio::OutputFormat;
  const bool bilevel = image.header.kind == abic::imageio::PixelKind::bilevel;
  write_seed("image_read", name + (bilevel ? ".pbm" : ".pgm"),
             written_image(image, bilevel ? OutputFormat::pbm : OutputFormat::pgm));
  write_seed("image_read", name + ".png", written_image(image, OutputFormat::png));
  if (plain) netpbm_seeds(name, image);
  if (!all_pngs) return;
  // The suffix becomes part of the file name, so it has to be unique within the table; a trailing
  // i marks the interlaced ones.
  struct Kind {
    const char* suffix;
    int color, depth;
    bool interlaced;
  };
  const Kind kinds[] = {
      {"gray2", PNG_COLOR_TYPE_GRAY, 2, false},   {"gray8i", PNG_COLOR_TYPE_GRAY, 8, true},
      {"gray16", PNG_COLOR_TYPE_GRAY, 16, false}, {"ga8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
      {"rgb8", PNG_COLOR_TYPE_RGB, 8, false},     {"rgba16i", PNG_COLOR_TYPE_RGB_ALPHA, 16, true},
      {"pal1", PNG_COLOR_TYPE_PALETTE, 1, false}, {"pal1i", PNG_COLOR_TYPE_PALETTE, 1, true},
      {"pal4", PNG_COLOR_TYPE_PALETTE, 4, false}, {"gray1i", PNG_COLOR_TYPE_GRAY, 1, true},
  };
  for (const Kind& k : kinds) {
    write_seed("image_read", name + "_" + k.suffix + ".png",
               png_of(image, k.color, k.depth, k.interlaced));
  }
}

// ---- hex text ----

std::string hex_of(const Bytes& bytes, size_t per_line) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
    // The line break wins over the space that otherwise follows every fourth byte. `per_line` must
    // not be 0. When the last byte completes a line, the newline added on return leaves an empty
    // line at the end.
    text += (i + 1) % per_line == 0 ? "\n" : (i % 4 == 3 ? " " : "");
  }
  return text + "\n";
}

void hex_seeds(std::mt19937& rng) {
  write_text("hex_read", "two_lines", "A B C\nD\n");
  write_text("hex_read", "prefixes", "0x12, 0x34,\t0xab\r\n0XCD ; ef\n");
  write_text("hex_read", "odd", "abc\n\n   \n");
  write_text("hex_read", "empty", "");
  // At 32 bytes a line, 900 bytes make 28 full lines and one of 4, so the text ends on a short
  // line.
  Bytes bytes(900);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  write_text("hex_read", "printed", hex_of(bytes, 32));
  // One line longer than a line piece, so that it is read in several.
  write_text("hex_read", "long_line", hex_of(bytes, bytes.size()));
  std::string nul = "12 34\n56";
  // Appended as a single character, since a string built from a literal would end at the zero
  // byte.
  nul += '\0';
  nul += "78\n9a\n";
  write_text("hex_read", "nul_byte", nul);
}

// TIFF files of every layout the reader takes apart, from small pages: each compression on 1-bit
// pages, both photometric senses, palettes, grey and RGB of several depths, planes, tiles, a CMYK
// page for libtiff's RGBA road, two pages in one file, and the tool's own writer's output.
// The Group 4 target's two kinds of input: rows, and the block our encoder makes of them.
void g4_seeds(const std::string& name, const Bytes& rows, int32_t width, int32_t height) {
  // Sizes are stored less one, the width high byte first, opposite to put_u16: 512 becomes 1, 255.
  // This holds widths up to 65536 and heights up to 256.
  const Bytes head = {static_cast<uint8_t>((width - 1) >> 8), static_cast<uint8_t>(width - 1),
                      static_cast<uint8_t>(height - 1)};
  Bytes as_rows = head;
  // The byte after the sizes tells the two inputs apart: 0 before plain rows, 1 before an encoded
  // block.
  as_rows.push_back(0);
  as_rows.insert(as_rows.end(), rows.begin(), rows.end());
  write_seed("g4", name + "_rows", as_rows);
  abic::g4::Encoder e;
  e.begin(width);
  // Rows are taken as packed with no alignment padding; callers must pass only such rasters, or
  // the encoder would be fed from the wrong offsets.
  const size_t pitch = (static_cast<size_t>(width) + 7) / 8;
  for (int32_t y = 0; y < height; ++y) e.put(rows.data() + pitch * static_cast<size_t>(y));
  const Bytes block = e.finish();
  Bytes as_block = head;
  as_block.push_back(1);
  as_block.insert(as_block.end(), block.begin(), block.end());
  write_seed("g4", name + "_block", as_block);
}

// Builds a table of pages, adjusts some of them by name, then writes each as a file. No random
// generator is involved, so the pixels depend on the table and the sample formula alone.
void tiff_seeds() {
  using abic::test::TiffPage;
  const auto make = [](uint32_t w, uint32_t h, uint16_t bits, uint16_t samples,
                       uint16_t photometric, uint16_t compression) {
    TiffPage p;
    p.width = w;
    p.height = h;
    p.bits = bits;
    p.samples = samples;
    p.photometric = photometric;
    p.compression = compression;
    const uint32_t max = (1u << bits) - 1;
    // `max` is captured by value because the function outlives this call. The product wraps at 32
    // bits, and max + 1 is a power of two, so the remainder keeps the low bits: x = 1, y = 0, c =
    // 0 gives 167 at 8 bits and 1 at 1 bit.
    p.sample = [max](uint32_t x, uint32_t y, uint32_t c) {
      return ((x * 7 + y * 13 + c * 5) * 2654435761u >> 7) % (max + 1);
    };
    return p;
  };
  struct Seed {
    const char* name;
    TiffPage page;
  };
  // The order matters: the two-page file below picks entries 0 and 5 by index. The names matter
  // too, as the loop tests some of them to set further fields.
  std::vector<Seed> seeds = {
      {"g4", make(40, 12, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4)},
      {"g3", make(40, 12, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3)},
      {"rle", make(17, 6, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTRLE)},
      {"black_packbits", make(17, 6, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS)},
      {"lzw", make(40, 12, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW)},
      {"grey8_deflate", make(17, 6, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE)},
      {"grey16_white", make(9, 5, 16, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE)},
      {"grey2", make(17, 6, 2, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE)},
      {"rgb8", make(9, 5, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW)},
      {"rgb16_planes", make(9, 5, 16, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE)},
      {"grey_alpha", make(9, 5, 8, 2, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE)},
      {"palette1", make(17, 6, 1, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE)},
      {"palette4", make(17, 6, 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS)},
      {"cmyk", make(9, 5, 8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE)},
      {"tiled1", make(40, 20, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE)},
      {"tiled_rgb_planes", make(20, 20, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE)},
  };
  for (Seed& s : seeds) {
    TiffPage& p = s.page;
    if (p.photometric == PHOTOMETRIC_PALETTE) {
      // Red rises and green falls over the full 16-bit range, while blue steps by 3 modulo n and
      // so still visits each level once. With 16 entries, index 1 is 4369, 61166, 13107.
      const size_t n = size_t{1} << p.bits;
      for (size_t i = 0; i < n; ++i) {
        p.red.push_back(static_cast<uint16_t>(i * 65535 / (n - 1)));
        p.green.push_back(static_cast<uint16_t>((n - 1 - i) * 65535 / (n - 1)));
        p.blue.push_back(static_cast<uint16_t>((i * 3 % n) * 65535 / (n - 1)));
      }
    }
    if (std::string(s.name) == "grey_alpha") p.extra = EXTRASAMPLE_UNASSALPHA;
    if (std::string(s.name) == "rgb16_planes") p.planar = PLANARCONFIG_SEPARATE;
    // True for names that begin with "tiled".
    if (std::string(s.name).rfind("tiled", 0) == 0) {
      // TIFF wants tile sides in multiples of 16. The 40 x 20 page then takes 3 by 2 tiles, the
      // right and bottom ones reaching past its edge.
      p.tile_width = 16;
      p.tile_length = 16;
      if (p.samples == 3) p.planar = PLANARCONFIG_SEPARATE;
    }
    if (std::string(s.name) == "g4") {
      p.x_resolution = 200;
      p.y_resolution = 200;
    }
    const Bytes file = abic::test::make_tiff({p});
    // An empty result means no file was made; that layout is left out and the run goes on, unlike
    // write failures, which stop it.
    if (!file.empty()) write_seed("tiff_read", std::string(s.name) + ".tif", file);
  }
  // Runs after the loop so that the first page already has the resolution set there. The pages
  // differ in size, depth and compression.
  const Bytes two = abic::test::make_tiff({seeds[0].page, seeds[5].page});
  if (!two.empty()) write_seed("tiff_read", "two_pages.tif", two);
}

// The tool's own TIFF output of a bi-level and a grey image.
void tiff_writer_seeds(std::mt19937& rng) {
  for (bool bilevel : {true, false}) {
    // Alignment 4 is what tool_image expects. Style 2 draws nothing from the generator.
    const Bytes raster = pattern(37, 11, 4, bilevel, 2, rng);
    write_seed(
        "tiff_read", bilevel ? "written_g4.tif" : "written_grey.tif",
        written_image(tool_image(raster, 37, 11, bilevel), abic::imageio::OutputFormat::tiff));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: fuzz_seed_maker OUT_DIR [CORPUS_DIR]\n");
    return 2;
  }
  out_dir = argv[1];
  // The empty entry comes first and makes OUT_DIR itself, as the others need it to exist. A new
  // target must be added here before write_seed can store anything for it.
  for (const char* target : {"", "/raw_decode", "/raw_encode", "/image_read", "/tiff_read",
                             "/hex_read", "/probe", "/g4"}) {
    if (!make_dir(out_dir + target)) {
      std::fprintf(stderr, "fuzz_seed_maker: cannot create %s%s\n", out_dir.c_str(), target);
      return 1;
    }
  }

  // A fixed seed makes the random patterns the same in each run, as long as the draws keep their
  // order; a shape or style added in the middle changes the random seeds after it.
  std::mt19937 rng(20240611);
  struct Shape {
    int32_t width, height, align;
  };
  const Shape shapes[] = {{1, 9, 1},  {2, 7, 2},    {3, 5, 1},    {17, 6, 4},
                          {32, 1, 4}, {100, 10, 4}, {131, 12, 3}, {256, 24, 8}};
  for (const Shape& s : shapes) {
    for (int style = 0; style < 4; ++style) {
      for (bool bilevel : {true, false}) {
        const Bytes raster = pattern(s.width, s.height, s.align, bilevel, style, rng);
        const std::string name = std::string(bilevel ? "bi_" : "grey_") + std::to_string(s.width) +
                                 "x" + std::to_string(s.height) + "_" + std::to_string(style);
        raw_seeds(name, raster, s.width, s.height, s.align, bilevel);
        // Only rasters without alignment padding suit g4_seeds. A width of 17 at alignment 4 needs
        // 3 bytes but has a pitch of 4, so it is passed over, while 256 at alignment 8 needs
        // exactly 32.
        if (bilevel && byte_pitch(s.width, s.align) == (s.width + 7) / 8)
          g4_seeds(name, raster, s.width, s.height);
        // Images for the readers from a few small shapes, which keeps the seeds short.
        if ((style == 2 && s.width * s.height <= 4000) || s.width == 1) {
          // Made anew because the shape's own alignment may not be 4. In the random styles this
          // takes fresh draws, so the image differs from the raster of the same name.
          const Bytes at4 = pattern(s.width, s.height, 4, bilevel, style, rng);
          image_seeds(name, tool_image(at4, s.width, s.height, bilevel), true, s.width == 17);
        }
      }
    }
  }
  // Data that is no code string of any image: nothing, a short run, a stretch of 0xFF.
  write_seed("raw_decode", "empty_data", Bytes{1, 0, 40, 0, 8, 0});
  // The six leading bytes follow the decode layout of raw_seeds: 6 is grey at alignment 4, then
  // width 64 and height 16, low bytes first.
  write_seed("raw_decode", "ff_data", Bytes{6, 0, 64, 0, 16, 0, 0xFF, 0xFF, 0xFF, 0x00, 0xFF});
  write_seed("raw_decode", "grey_short", Bytes{0, 0, 9, 0, 3, 0, 0x80});

  // A crop of a real document page, when the corpus is there.
  if (argc == 3) {
    abic::imageio::Image page;
    const std::string path = std::string(argv[2]) + "/ccitt1.pbm";
    // A page that cannot be read or is too small is passed over without a message; the other seeds
    // are still written.
    if (abic::imageio::read_image_file(path, page).empty() && page.header.width >= 512 &&
        page.header.height >= 1200) {
      constexpr int32_t kW = 512, kH = 96;
      abic::imageio::Image crop;
      crop.header = {kW, kH, abic::imageio::PixelKind::bilevel};
      crop.pitch = abic::imageio::row_pitch(crop.header);
      crop.pixels.assign(static_cast<size_t>(crop.pitch) * kH, 0);
      for (int32_t y = 0; y < kH; ++y) {
        std::memcpy(crop.row(y), page.row(1100 + y) + 32, kW / 8);
      }
      raw_seeds("page_crop", crop.pixels, kW, kH, 4, true);
      // 512 pixels are 64 bytes, already a multiple of 4, so the crop has no padding and meets the
      // need of g4_seeds.
      g4_seeds("page_crop", crop.pixels, kW, kH);
      image_seeds("page_crop", crop, false, false);
    }
  }
  // The last step that draws random numbers. The corpus branch draws none, so these bytes are the
  // same with and without a corpus folder.
  hex_seeds(rng);
  tiff_seeds();
  tiff_writer_seeds(rng);
  std::printf("fuzz_seed_maker: %d seed files in %s\n", written, out_dir.c_str());
  return 0;
}
