// What the readers of each image format share, and the readers themselves as the dispatch in
// image_read.cpp calls them: PNM and PAM in pnm_read.cpp, PNG in png_read.cpp (TIFF has its own
// reader class, tiff.h). Internal to imageio.
#ifndef ABIC_IMAGEIO_FORMAT_READERS_H
#define ABIC_IMAGEIO_FORMAT_READERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"

namespace abic::imageio {

class ByteSource;

inline bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline std::string with_number(const char* text, uint64_t n) {
  return text + std::to_string(n);
}

// Grey value of an RGB pixel by the ITU-R BT.601 luma weights, rounded, in the samples' range.
inline uint32_t luma(uint32_t r, uint32_t g, uint32_t b) {
  return (299 * r + 587 * g + 114 * b + 500) / 1000;
}

// Table of the 4-bit grey value (v * 15 + maxval / 2) / maxval of each sample value v.
std::vector<uint8_t> grey_table(uint32_t maxval);

inline void put_nibble(uint8_t* row, int32_t x, uint8_t value) {
  row[x >> 1] |= static_cast<uint8_t>((x & 1) ? value : value << 4);
}

// Asks the storage for the rows once every check has passed.
std::string allocate_rows(const RowStorage& storage, const ImageHeader& header,
                          const ReadLimits& limits, uint8_t*& rows);

// Reads the image `source` starts with, by its content, in the kind its file holds (read_image
// then gives it the kind asked for).
std::string read_any(ByteSource& source, const RowStorage& storage, ReadInfo& info,
                     const ReadLimits& limits);
// Reads a PBM, PGM or PPM image, plain or raw; the "P" and the kind digit ('1' to '6', given as
// `kind_char`) are consumed.
std::string read_pnm(ByteSource& source, const RowStorage& storage, ReadInfo& info,
                     const ReadLimits& limits, int kind_char);
// Reads a PAM image; the "P7" is consumed.
std::string read_pam(ByteSource& source, const RowStorage& storage, ReadInfo& info,
                     const ReadLimits& limits);
// Reads a PNG image through libpng.
std::string read_png(ByteSource& source, const RowStorage& storage, ReadInfo& info,
                     const ReadLimits& limits);

}  // namespace abic::imageio

#endif
