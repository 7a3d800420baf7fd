// The image work that goes through libtiff and libpng, behind one table, so that a program can
// link those libraries (format_libraries_linked.cpp: every program but one) or load them with the
// table from the tool's image module (format_libraries_loaded.cpp: the tool linked with shared
// libraries, which then maps libtiff, its codecs' libraries and libpng only in a run that reads or
// writes PNG or TIFF). imageio's public functions and classes for those formats (tiff.h,
// read_png, RowWriter's PNG, write_tiff_document, the TIFF checks of output_is_whole, Group 4
// pages read back) call through the table; the implementations are in namespace `libs`.
// Internal to imageio.
#ifndef ABIC_IMAGEIO_FORMAT_LIBRARIES_H
#define ABIC_IMAGEIO_FORMAT_LIBRARIES_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "coded_page.h"
#include "image.h"
#include "tiff_document_write.h"

namespace abic::imageio {

class ByteSource;
class ByteSink;

// The pages of one TIFF file, as TiffReader gives them.
class TiffPages {
 public:
  virtual ~TiffPages() = default;
  virtual std::string open(ByteSource& source) = 0;
  virtual int pages() const = 0;
  virtual std::string read_page(int index, const RowStorage& storage, ReadInfo& info,
                                const ReadLimits& limits) = 0;
};

// A TIFF written a row at a time, as TiffRowWriter writes it.
class TiffRows {
 public:
  virtual ~TiffRows() = default;
  virtual std::string begin(const ImageView& shape) = 0;
  virtual std::string put(const uint8_t* row) = 0;
  virtual std::string finish(ByteSink& sink) = 0;
};

// A PNG written a row at a time to the sink given to begin(), as RowWriter writes it; finish()
// writes its end (RowWriter flushes the sink).
class PngRows {
 public:
  virtual ~PngRows() = default;
  virtual std::string begin(ByteSink& sink, const ImageView& shape) = 0;
  virtual std::string put(const uint8_t* row) = 0;
  virtual std::string finish() = 0;
};

using CodedRowCall = std::function<std::string(const uint8_t*)>;

struct FormatLibraries {
  std::string (*read_png)(ByteSource& source, const RowStorage& storage, ReadInfo& info,
                          const ReadLimits& limits);
  std::unique_ptr<TiffPages> (*tiff_pages)();
  std::unique_ptr<TiffRows> (*tiff_rows)();
  std::unique_ptr<PngRows> (*png_rows)();
  std::string (*write_tiff_document)(const std::vector<CodedPage>& pages,
                                     const DocumentOutput& output);
  // read_coded_rows for a Group 4 page.
  std::string (*read_group4_rows)(const CodedPage& page, const CodedRowCall& row);
  // output_is_whole for a regular file `fd` of `size` bytes that starts like a TIFF.
  bool (*tiff_whole)(int fd, int64_t size);
};

// The table, or nullptr with `error` set to the one sentence that says why it cannot be had.
const FormatLibraries* format_libraries(std::string& error);

// The implementations.
namespace libs {
std::string read_png(ByteSource& source, const RowStorage& storage, ReadInfo& info,
                     const ReadLimits& limits);
std::unique_ptr<TiffPages> tiff_pages();
std::unique_ptr<TiffRows> tiff_rows();
std::unique_ptr<PngRows> png_rows();
std::string write_tiff_document(const std::vector<CodedPage>& pages, const DocumentOutput& output);
std::string read_group4_rows(const CodedPage& page, const CodedRowCall& row);
bool tiff_whole(int fd, int64_t size);
}  // namespace libs

// Copies a bi-level row's pixel bytes, inverted when asked, with the bits after the last pixel
// cleared. In image_write.cpp.
void bilevel_row(const uint8_t* in, uint8_t* out, int32_t width, bool invert);

// Reads up to n bytes at offset; returns the count read (short only at the file's end or on
// error). In whole_output.cpp.
size_t read_at(int fd, int64_t offset, void* out, size_t n);

}  // namespace abic::imageio

#endif
