// Builds TIFF files of any layout with libtiff, for the tests of the tool's TIFF reader, and reads
// the pixels of a TIFF back through libtiff's RGBA interface, independently of the tool's reader.
#ifndef ABIC_TESTS_SUPPORT_TIFF_MAKER_H
#define ABIC_TESTS_SUPPORT_TIFF_MAKER_H

#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace abic::test {

// Turns page descriptions into TIFF bytes and turns a TIFF on disk back into grey values.
// make_tiff reserves a temporary file, lets write_page emit one directory per page, closes the
// file and loads its bytes. write_page asks the page's sample callback for each value inside the
// image and packs it with put_sample, so the callback must be set before a page with pixels is
// written. read_tiff_grey takes a path and leaves layout and polarity to libtiff's RGBA
// conversion. Both directions switch off libtiff's warning handler for the whole process.
struct TiffPage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bits = 1;
  uint16_t samples = 1;
  uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint32_t rows_per_strip = 0;  // 0: libtiff's default
  uint32_t tile_width = 0;      // 0: strips
  uint32_t tile_length = 0;
  // write_page passes the three together when red is not empty. libtiff reads 2^bits entries from
  // each, so a 4-bit page needs 16 in red, green and blue alike.
  std::vector<uint16_t> red, green, blue;  // colour map of a palette page
  uint16_t extra = 0;                      // EXTRASAMPLES value of the last sample, 0: none
  float x_resolution = 0;                  // 0: no resolution tags
  float y_resolution = 0;
  uint16_t resolution_unit = RESUNIT_INCH;
  // Sample c of pixel x of row y, below 2^bits.
  std::function<uint32_t(uint32_t x, uint32_t y, uint32_t c)> sample;
};

namespace detail {

// The index i counts samples, not pixels. The row must start zeroed, because the packed branch
// only sets bits. With 4-bit samples, i = 3 and v = 10 give first = 12; bits 12 and 14 are set, so
// byte 1 gains 0x0A. 16-bit samples are stored in host order, which is what libtiff expects in its
// buffers.
inline void put_sample(std::vector<uint8_t>& row, size_t i, int bits, uint32_t v) {
  if (bits == 16) {
    const uint16_t s = static_cast<uint16_t>(v);
    std::memcpy(row.data() + 2 * i, &s, 2);
  } else if (bits == 8) {
    row[i] = static_cast<uint8_t>(v);
  } else {
    // Packed from the most significant bit on, across bytes when the samples are wider than 8.
    const size_t first = i * static_cast<size_t>(bits);
    // A 12-bit sample with i = 1 covers bits 12 to 23: the low half of byte 1 and the whole of
    // byte 2.
    for (int b = 0; b < bits; ++b) {
      if ((v >> (bits - 1 - b)) & 1) {
        const size_t at = first + static_cast<size_t>(b);
        row[at / 8] |= static_cast<uint8_t>(0x80 >> (at % 8));
      }
    }
  }
}

// The order of the fields matters: libtiff sizes the colour map from the bits per sample and
// checks the extra samples against the samples per pixel, so those two are set first. The first
// failed tile or scanline ends the page with false.
inline bool write_page(TIFF* tif, const TiffPage& p) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.planar);
  if (p.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
  if (!p.red.empty()) {
    TIFFSetField(tif, TIFFTAG_COLORMAP, p.red.data(), p.green.data(), p.blue.data());
  }
  if (p.extra != 0) {
    const uint16_t extra[1] = {p.extra};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (p.x_resolution > 0) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, p.x_resolution);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, p.y_resolution);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, p.resolution_unit);
  }
  const bool separate = p.planar == PLANARCONFIG_SEPARATE;
  // Separate planes are written as several one-sample images, contiguous samples as one pass. An
  // 8-bit RGB row of 10 pixels is thus 30 bytes once, or 10 bytes in each of three planes.
  const uint32_t planes = separate ? p.samples : 1;
  const uint32_t per_pixel = separate ? 1 : p.samples;
  if (p.tile_width != 0) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tile_width);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, p.tile_length);
    const size_t row_bytes = (size_t{p.tile_width} * per_pixel * p.bits + 7) / 8;
    for (uint32_t plane = 0; plane < planes; ++plane) {
      for (uint32_t ty = 0; ty < p.height; ty += p.tile_length) {
        for (uint32_t tx = 0; tx < p.width; tx += p.tile_width) {
          // Edge tiles keep their full size, and the part beyond the image stays zero. At width 20
          // with tiles of 16, the second tile asks the callback for columns 16 to 19 only.
          std::vector<uint8_t> tile(row_bytes * p.tile_length, 0);
          for (uint32_t r = 0; r < p.tile_length && ty + r < p.height; ++r) {
            std::vector<uint8_t> row(row_bytes, 0);
            for (uint32_t x = 0; x < p.tile_width && tx + x < p.width; ++x) {
              for (uint32_t c = 0; c < per_pixel; ++c) {
                put_sample(row, size_t{x} * per_pixel + c, p.bits,
                           p.sample(tx + x, ty + r, separate ? plane : c));
              }
            }
            std::memcpy(tile.data() + r * row_bytes, row.data(), row_bytes);
          }
          if (TIFFWriteTile(tif, tile.data(), tx, ty, 0, static_cast<uint16_t>(plane)) < 0) {
            return false;
          }
        }
      }
    }
  } else {
    // The default strip size depends on the length of a scanline, so width, depth, samples and
    // planar layout have to be set by now.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                 p.rows_per_strip != 0 ? p.rows_per_strip : TIFFDefaultStripSize(tif, 0));
    const size_t row_bytes = (size_t{p.width} * per_pixel * p.bits + 7) / 8;
    for (uint32_t plane = 0; plane < planes; ++plane) {
      for (uint32_t y = 0; y < p.height; ++y) {
        std::vector<uint8_t> row(row_bytes, 0);
        for (uint32_t x = 0; x < p.width; ++x) {
          for (uint32_t c = 0; c < per_pixel; ++c) {
            put_sample(row, size_t{x} * per_pixel + c, p.bits,
                       p.sample(x, y, separate ? plane : c));
          }
        }
        if (TIFFWriteScanline(tif, row.data(), y, static_cast<uint16_t>(plane)) < 0) return false;
      }
    }
  }
  // Ends this page and resets the fields, so that the next page starts from libtiff's defaults.
  return TIFFWriteDirectory(tif) != 0;
}

inline std::vector<uint8_t> slurp_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace detail

// The TIFF file of the pages, in order; empty when libtiff refused them.
inline std::vector<uint8_t> make_tiff(const std::vector<TiffPage>& pages) {
  // A writable array, since mkstemp replaces the X characters in place. The descriptor is closed
  // because TIFFOpen opens the file again by its name.
  char path[] = "/tmp/abic_tiff_maker_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  ::close(fd);
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path, "w");
  bool ok = tif != nullptr;
  for (const TiffPage& page : pages) {
    if (ok) ok = detail::write_page(tif, page);
  }
  // Closing flushes what libtiff still holds, so it has to come before the file is read back.
  if (tif != nullptr) TIFFClose(tif);
  std::vector<uint8_t> bytes = ok ? detail::slurp_file(path) : std::vector<uint8_t>{};
  std::remove(path);
  return bytes;
}

// A TIFF file's page as libtiff's RGBA interface sees it: width, height and the grey value
// (0 to 255, BT.601 luma of the RGB) of every pixel, top row first.
struct TiffPixels {
  std::string error;
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t compression = 0;
  uint16_t photometric = 0;
  uint16_t bits = 0;
  uint32_t rows_per_strip = 0;
  bool has_resolution = false;
  float x_resolution = 0;
  std::vector<int> values;
};

inline TiffPixels read_tiff_grey(const std::string& path) {
  TiffPixels out;
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) {
    out.error = "libtiff cannot open " + path;
    return out;
  }
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &out.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &out.height);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &out.compression);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &out.photometric);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &out.bits);
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &out.rows_per_strip);
  out.has_resolution = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &out.x_resolution) != 0;
  std::vector<uint32_t> raster(size_t{out.width} * out.height);
  // Asks for the top row first; the plain RGBA call would start at the bottom row. After a failure
  // values is still filled from the raster, so callers look at error first.
  if (!TIFFReadRGBAImageOriented(tif, out.width, out.height, raster.data(), ORIENTATION_TOPLEFT,
                                 1)) {
    out.error = "libtiff cannot read the pixels of " + path;
  }
  for (uint32_t px : raster) {
    // The weights add up to 1000 and the 500 rounds to nearest: white gives 255500 / 1000 = 255,
    // pure red 76745 / 1000 = 76.
    out.values.push_back(static_cast<int>(
        (299 * TIFFGetR(px) + 587 * TIFFGetG(px) + 114 * TIFFGetB(px) + 500) / 1000));
  }
  TIFFClose(tif);
  return out;
}

}  // namespace abic::test

#endif
