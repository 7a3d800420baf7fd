// Builds PNG files of any colour type and depth in memory with libpng, for the tests of the
// tool's readers, and reads PNGs back through libpng's simplified interface, independently of the
// tool's own reader.
#ifndef ABIC_TESTS_SUPPORT_PNG_MAKER_H
#define ABIC_TESTS_SUPPORT_PNG_MAKER_H

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

namespace abic::test {

struct PngLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  int depth = 8;
  int color = PNG_COLOR_TYPE_GRAY;
  bool interlaced = false;
  std::vector<png_color> palette;          // for PNG_COLOR_TYPE_PALETTE
  std::vector<uint8_t> alpha;              // tRNS entries of a palette
  std::vector<std::vector<uint8_t>> rows;  // packed rows as the PNG holds them
};

namespace detail {
inline void append(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
inline void no_flush(png_structp) {}
}  // namespace detail

// The PNG file of `layout`; empty when libpng refused it.
inline std::vector<uint8_t> make_png(const PngLayout& layout) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  for (const auto& r : layout.rows) rows.push_back(const_cast<png_bytep>(r.data()));
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, detail::append, detail::no_flush);
  png_set_IHDR(png, info, layout.width, layout.height, layout.depth, layout.color,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!layout.palette.empty()) {
    png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
  }
  if (!layout.alpha.empty()) {
    png_set_tRNS(png, info, layout.alpha.data(), static_cast<int>(layout.alpha.size()), nullptr);
  }
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A PNG file read by libpng's simplified interface as 8-bit grey: one byte per pixel.
struct GreyPixels {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> values;
  std::string error;
};

inline GreyPixels read_png_grey(const std::string& path) {
  GreyPixels result;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    result.error = image.message;
    return result;
  }
  image.format = PNG_FORMAT_GRAY;
  result.width = image.width;
  result.height = image.height;
  result.values.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, result.values.data(), 0, nullptr)) {
    result.error = image.message;
  }
  png_image_free(&image);
  return result;
}

}  // namespace abic::test

#endif
