// libtiff as the oracle of Group 4 coding: its encoder's strip for rows, and its decoder's rows
// for a strip, both through files in memory.
#ifndef ABIC_TESTS_SUPPORT_LIBTIFF_G4_H
#define ABIC_TESTS_SUPPORT_LIBTIFF_G4_H

#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "imageio/tiff_memory.h"

namespace abic::testing {

// libtiff's CCITTFAX4 strip of `height` rows `pitch` bytes apart (a set bit black), written a
// scanline at a time into one strip. Empty when libtiff fails.
inline std::vector<uint8_t> libtiff_g4_encode(int32_t width, int32_t height, const uint8_t* rows,
                                              size_t pitch) {
  imageio::TiffInMemory file;
  if (!file.open("w")) return {};
  TIFF* tif = file.tif();
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height));
  std::vector<uint8_t> row(pitch);
  for (int32_t y = 0; y < height; ++y) {
    std::memcpy(row.data(), rows + static_cast<size_t>(y) * pitch, pitch);
    if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) return {};
  }
  if (TIFFFlushData(tif) == 0) return {};
  const uint64_t at = TIFFGetStrileOffset(tif, 0);
  const uint64_t count = TIFFGetStrileByteCount(tif, 0);
  const std::vector<uint8_t>& bytes = file.bytes();
  return {bytes.begin() + static_cast<ptrdiff_t>(at),
          bytes.begin() + static_cast<ptrdiff_t>(at + count)};
}

// A read-only TIFF in memory for libtiff.
struct MemoryTiff {
  const std::vector<uint8_t>* bytes;
  uint64_t pos = 0;

  static tmsize_t read(thandle_t h, void* out, tmsize_t n) {
    auto* m = static_cast<MemoryTiff*>(h);
    if (n <= 0 || m->pos >= m->bytes->size()) return 0;
    const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(n), m->bytes->size() - m->pos);
    std::memcpy(out, m->bytes->data() + m->pos, static_cast<size_t>(take));
    m->pos += take;
    return static_cast<tmsize_t>(take);
  }
  static tmsize_t write(thandle_t, void*, tmsize_t) { return 0; }
  static toff_t seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemoryTiff*>(h);
    const uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->bytes->size() : 0;
    m->pos = base + off;
    return m->pos;
  }
  static int close(thandle_t) { return 0; }
  static toff_t size(thandle_t h) { return static_cast<MemoryTiff*>(h)->bytes->size(); }
  static int map(thandle_t, void**, toff_t*) { return 0; }
  static void unmap(thandle_t, void*, toff_t) {}
};

inline int quiet_handler(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

// A one-page min-is-white TIFF whose one strip is `strip` as CCITTFAX4 data.
inline std::vector<uint8_t> g4_tiff_file(int32_t width, int32_t height,
                                         const std::vector<uint8_t>& strip) {
  imageio::TiffInMemory file;
  if (!file.open("w")) return {};
  TIFF* w = file.tif();
  TIFFSetField(w, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
  TIFFSetField(w, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
  TIFFSetField(w, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(w, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(w, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(w, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(w, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(w, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height));
  std::vector<uint8_t> data = strip.empty() ? std::vector<uint8_t>{0} : strip;
  if (TIFFWriteRawStrip(w, 0, data.data(), static_cast<tmsize_t>(data.size())) < 0 ||
      !TIFFWriteDirectory(w) || !file.close()) {
    return {};
  }
  return file.bytes();
}

// The rows libtiff decodes from a one-strip CCITTFAX4 page of `strip` ((width + 7) / 8 bytes a
// row, a set bit black), read a scanline at a time as the TIFF reader reads other pages, or
// nothing when a scanline cannot be read. (libtiff reports some damage and still gives the
// row, filled as far as it got.)
inline std::optional<std::vector<uint8_t>> libtiff_g4_decode(int32_t width, int32_t height,
                                                             const std::vector<uint8_t>& strip) {
  const std::vector<uint8_t> bytes = g4_tiff_file(width, height, strip);
  if (bytes.empty()) return std::nullopt;
  MemoryTiff m{&bytes};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  bool failed = false;
  TIFFOpenOptionsSetErrorHandlerExtR(options, quiet_handler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, quiet_handler, nullptr);
  TIFF* r = TIFFClientOpenExt("oracle", "r", &m, MemoryTiff::read, MemoryTiff::write,
                              MemoryTiff::seek, MemoryTiff::close, MemoryTiff::size,
                              MemoryTiff::map, MemoryTiff::unmap, options);
  TIFFOpenOptionsFree(options);
  if (r == nullptr) return std::nullopt;
  const size_t pitch = (static_cast<size_t>(width) + 7) / 8;
  std::vector<uint8_t> rows(pitch * static_cast<size_t>(height));
  for (int32_t y = 0; y < height && !failed; ++y) {
    if (TIFFReadScanline(r, rows.data() + pitch * static_cast<size_t>(y), static_cast<uint32_t>(y),
                         0) < 0) {
      failed = true;
    }
  }
  TIFFClose(r);
  if (failed) return std::nullopt;
  return rows;
}

}  // namespace abic::testing

#endif
