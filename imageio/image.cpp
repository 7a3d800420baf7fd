/*
 * Works out row pitches and size limits, reads images into memory, picks output formats and turns
 * stored rasters upright. The read functions wrap bytes or a file descriptor in a ByteSource and
 * pass read_image a storage callback, which shapes the Image once the header is known; the meaning
 * of its bits is copied over after the read. The checks and format choices return an empty string
 * for success and a reason otherwise. Turning a raster uses the same header and pitch functions as
 * its caller, so both agree on the size of the output.
 */
#include "image.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../common/pitch.h"
#include "byte_io.h"
#include "output_file.h"

namespace abic::imageio {

const char* format_name(FileFormat format) {
  switch (format) {
    case FileFormat::pbm_plain:
      return "plain PBM";
    case FileFormat::pbm_raw:
      return "PBM";
    case FileFormat::pgm_plain:
      return "plain PGM";
    case FileFormat::pgm_raw:
      return "PGM";
    case FileFormat::ppm_plain:
      return "plain PPM";
    case FileFormat::ppm_raw:
      return "PPM";
    case FileFormat::pam:
      return "PAM";
    case FileFormat::png:
      return "PNG";
    case FileFormat::tiff:
      return "TIFF";
  }
  return "image";
}

int bits_per_pixel(PixelKind kind) {
  return kind == PixelKind::bilevel ? 1 : 4;
}

// Rows are padded to whole groups of 4 bytes: 33 bi-level pixels take 33 bits and so 8 bytes, and
// 9 grey pixels take 36 bits, also 8 bytes.
int32_t row_pitch(const ImageHeader& header) {
  // byte_pitch(bits, 4) of the codec, kept here so that the readers stand alone.
  return static_cast<int32_t>(
      abic::row_pitch(int64_t{header.width} * bits_per_pixel(header.kind), 4));
}

std::string check_codec_size(int64_t width, int64_t height, PixelKind kind) {
  if (width < 1 || height < 1)
    return "the image has no pixels (width and height must be 1 or more)";
  // The codec computes byte_pitch(4 * width, 4) for grey rows, i.e. 4 * width + 31 must stay
  // in range, and its coded raster of byte_pitch(width, 4) * H bytes, with H = 4 * height for a
  // grey image, must fit too.
  constexpr int64_t kMax = INT32_MAX;
  const int64_t bits = kind == PixelKind::bilevel ? 1 : 4;
  // Applied to both kinds, so the widest image is 536870904 pixels even when bi-level: 4 *
  // 536870904 + 31 is exactly INT32_MAX.
  if (4 * width + 31 > kMax) return "the image is too wide for the codec";
  const int64_t coded_rows = kind == PixelKind::bilevel ? height : 4 * height;
  if (coded_rows > kMax) return "the image is too tall for the codec";
  const int64_t coded_pitch = abic::row_pitch(width, 4);
  const int64_t raster_pitch = abic::row_pitch(bits * width, 4);
  // The two checks above bound the factors, so these 64-bit products cannot overflow. A grey image
  // of 70000 x 70000 is refused: its coded pitch is 8752 bytes, times 280000 rows makes
  // 2450560000.
  if (coded_pitch * coded_rows > kMax || raster_pitch * height > kMax) {
    return "the image is too large for the codec, whose rasters stay below 2 GiB";
  }
  return {};
}

std::string check_pixel_limit(int64_t width, int64_t height, const ReadLimits& limits) {
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // Sizes below 1 pass here, since their product means nothing as a pixel count; check_codec_size
  // is what refuses them.
  if (width < 1 || height < 1 || pixels <= limits.max_pixels) return {};
  return "the image has " + std::to_string(width) + " x " + std::to_string(height) + " = " +
         std::to_string(pixels) + " pixels, more than the " + std::to_string(limits.max_pixels) +
         " that --max-pixels allows";
}

namespace {

// The callback holds a reference, so the image must outlive it. It may be called twice for one
// read, when the kind is converted: the second call replaces the first shape and rows, and
// pointers to the old rows are then no longer valid.
RowStorage vector_storage(Image& image) {
  return [&image](const ImageHeader& header, size_t bytes) -> uint8_t* {
    image.header = header;
    image.pitch = row_pitch(header);
    image.pixels.assign(bytes, 0);
    return image.pixels.data();
  };
}

}  // namespace

std::string read_image(const uint8_t* data, size_t size, Image& image, const ReadLimits& limits) {
  ByteSource source(data, size);
  ReadInfo info;
  std::string error = read_image(source, vector_storage(image), info, limits);
  image.zero_is_black = info.zero_is_black;
  return error;
}

std::string read_image_file(const std::string& path, Image& image, const ReadLimits& limits) {
  const bool is_stdin = path == "-";
  const int fd = is_stdin ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open " + quoted_name(path) + ": " + std::strerror(errno);
  ByteSource source(fd, is_stdin ? std::string("standard input") : path);
  ReadInfo info;
  std::string error = read_image(source, vector_storage(image), info, limits);
  image.zero_is_black = info.zero_is_black;
  // Descriptor 0 was not opened here, so it is left open for the rest of the process.
  if (!is_stdin) ::close(fd);
  return error;
}

namespace {

// Only `s` is folded to lower case, so `suffix` must be given in lower case. Folding covers A to Z
// alone and does not depend on the locale.
bool ends_with_ci(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = s[s.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::string output_format_for(const std::string& path, PixelKind kind, OutputFormat& format) {
  // Here the kind decides the format, so a grey image gets PGM and cannot meet the PBM refusal
  // below.
  if (path == "-" || ends_with_ci(path, ".pnm")) {
    format = kind == PixelKind::bilevel ? OutputFormat::pbm : OutputFormat::pgm;
    return {};
  }
  if (ends_with_ci(path, ".pbm")) {
    format = OutputFormat::pbm;
  } else if (ends_with_ci(path, ".pgm")) {
    format = OutputFormat::pgm;
  } else if (ends_with_ci(path, ".png")) {
    format = OutputFormat::png;
  } else if (ends_with_ci(path, ".tif") || ends_with_ci(path, ".tiff")) {
    format = OutputFormat::tiff;
  } else {
    return "cannot tell the output format from the name " + quoted_name(path) +
           "; use .pbm, .pgm, .pnm, .png or .tif (or --to)";
  }
  // PBM is the one format refused by kind; `format` has already been set when this returns a
  // reason.
  if (format == OutputFormat::pbm && kind != PixelKind::bilevel) {
    return "a grey image cannot be written as PBM; name the output .pgm, .png or .tif";
  }
  return {};
}

// Unlike file extensions, names are compared exactly: "PNG" is unknown, and so is "pnm".
std::string output_format_named(const std::string& name, PixelKind kind, OutputFormat& format) {
  if (name == "pbm") {
    format = OutputFormat::pbm;
  } else if (name == "pgm") {
    format = OutputFormat::pgm;
  } else if (name == "png") {
    format = OutputFormat::png;
  } else if (name == "tif" || name == "tiff") {
    format = OutputFormat::tiff;
  } else {
    return "unknown output format '" + name + "'; use pbm, pgm, png or tif";
  }
  if (format == OutputFormat::pbm && kind != PixelKind::bilevel) {
    return "a grey image cannot be written as PBM; use pgm, png or tif";
  }
  return {};
}

bool has_output_extension(const std::string& path) {
  for (const char* ext : {".pbm", ".pgm", ".png", ".tif", ".tiff"}) {
    if (ends_with_ci(path, ext)) return true;
  }
  return false;
}

const char* output_format_name(OutputFormat format) {
  switch (format) {
    case OutputFormat::pbm:
      return "PBM";
    case OutputFormat::pgm:
      return "PGM";
    case OutputFormat::png:
      return "PNG";
    case OutputFormat::tiff:
      return "TIFF";
  }
  return "image";
}

}  // namespace abic::imageio

namespace abic::imageio {

ImageHeader oriented_header(const ImageHeader& header, int orientation) {
  // From 5 on, stored rows are shown as columns: 300 x 200 with orientation 6 becomes 200 x 300.
  if (orientation < 5) return header;
  return {header.height, header.width, header.kind};
}

namespace {

// Bi-level pixel 10 is in byte 1, shifted down by 5; grey pixel 3 is the low nibble of byte 1.
uint8_t pixel_of(const uint8_t* row, int32_t x, bool bilevel) {
  if (bilevel) return (row[x >> 3] >> (7 - (x & 7))) & 1;
  return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
}

// Only sets bits, so the pixel's place must be 0 beforehand and `v` must fit its 1 or 4 bits.
void put_pixel(uint8_t* row, int32_t x, uint8_t v, bool bilevel) {
  if (bilevel) {
    row[x >> 3] |= static_cast<uint8_t>(v << (7 - (x & 7)));
  } else {
    row[x >> 1] |= static_cast<uint8_t>((x & 1) ? v : v << 4);
  }
}

}  // namespace

// Walks the shown image and fetches each pixel from its stored place, so every output pixel is
// written once. `out` must not overlap `in`, whose pixels are still needed after output rows are
// cleared, and must hold the shown height times the shown pitch.
void orient_raster(const uint8_t* in, const ImageHeader& header, int orientation, uint8_t* out) {
  const ImageHeader shown = oriented_header(header, orientation);
  const bool bilevel = header.kind == PixelKind::bilevel;
  const size_t in_pitch = static_cast<size_t>(row_pitch(header));
  const size_t out_pitch = static_cast<size_t>(row_pitch(shown));
  const int32_t w = header.width;
  const int32_t h = header.height;
  for (int32_t y = 0; y < shown.height; ++y) {
    uint8_t* row = out + out_pitch * static_cast<size_t>(y);
    // Gives put_pixel the zeros it needs and leaves the pad bits at 0.
    std::memset(row, 0, out_pitch);
    for (int32_t x = 0; x < shown.width; ++x) {
      // The stored row and column that this shown pixel comes from.
      int32_t sr = y, sc = x;
      // For 5 to 8, x runs below `h` and y below `w`, which keeps `sr` and `sc` inside the stored
      // raster. With orientation 6 and 3 x 2 stored pixels, 2 x 3 are shown: the top left one
      // comes from row 1, column 0, and the bottom right one from row 0, column 2.
      switch (orientation) {
        case 2:
          sc = w - 1 - x;
          break;  // columns right to left
        case 3:
          sr = h - 1 - y;
          sc = w - 1 - x;
          break;  // turned half round
        case 4:
          sr = h - 1 - y;
          break;  // rows bottom to top
        case 5:
          sr = x;
          sc = y;
          break;  // rows are columns
        case 6:
          sr = h - 1 - x;
          sc = y;
          break;  // turned a quarter to the left
        case 7:
          sr = h - 1 - x;
          sc = w - 1 - y;
          break;  // rows are columns, both reversed
        case 8:
          sr = x;
          sc = w - 1 - y;
          break;  // turned a quarter to the right
        // Orientation 1, or a value not listed, copies the pixel from its own place.
        default:
          break;
      }
      put_pixel(row, x, pixel_of(in + in_pitch * static_cast<size_t>(sr), sc, bilevel), bilevel);
    }
  }
}

}  // namespace abic::imageio
