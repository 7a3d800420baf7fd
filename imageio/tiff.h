// TIFF through libtiff for the abic tool: the pages of a file as images, and images as TIFF.
#ifndef ABIC_IMAGEIO_TIFF_H
#define ABIC_IMAGEIO_TIFF_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "image.h"

namespace abic::imageio {

class ByteSource;
class ByteSink;

// True when the bytes start like a TIFF or BigTIFF file, in either byte order.
bool is_tiff_signature(const uint8_t* p, size_t n);

// The pages of one TIFF file. Every compression this libtiff decodes is read; 1-bit pages
// (min-is-white, min-is-black or a two-colour palette) give bi-level images, grey pages up to 16
// bits, palette and RGB pages give 4-bit grey images, as the PGM and PPM readers make them.
class TiffReader {
 public:
  TiffReader();
  ~TiffReader();
  TiffReader(const TiffReader&) = delete;
  TiffReader& operator=(const TiffReader&) = delete;

  // Opens the TIFF that `source` holds from its start (nothing of it consumed yet) and counts its
  // pages. The source must outlive the reader. Returns an empty string or a one-line reason.
  std::string open(ByteSource& source);
  int pages() const;
  // Reads page `index` (from 0) into the storage.
  std::string read_page(int index, const RowStorage& storage, ReadInfo& info,
                        const ReadLimits& limits);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes the image as a one-page TIFF (see write_image).
std::string write_tiff(ByteSink& sink, const ImageView& image);

// The same TIFF, given a row at a time: begin() with the image's shape (its pixels are not read),
// put() for each row from the top, finish() to write the file to the sink. Each returns an empty
// string or a one-line reason, after which the writer is done with.
class TiffRowWriter {
 public:
  TiffRowWriter();
  ~TiffRowWriter();
  TiffRowWriter(const TiffRowWriter&) = delete;
  TiffRowWriter& operator=(const TiffRowWriter&) = delete;

  std::string begin(const ImageView& shape);
  std::string put(const uint8_t* row);
  std::string finish(ByteSink& sink);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace abic::imageio

#endif
