// The Python extension module abic._abic: numpy arrays to ABIC code strings and back.
//
// Arrays are read and written with their own strides, straight into and out of the packed raster
// the coder works on (one byte per pixel in numpy, one bit or one nibble per pixel in the raster),
// so no contiguous copy of the array is made. The interpreter lock is released for the packing,
// the coding and the unpacking, so Python threads code images in parallel.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <abic/abic.h>
#include <abic/bytestring.h>
#include <fcntl.h>

#include "../../decoding/decode_abic.h"
#include "../../decoding/row_sinks.h"
#include "../../decoding/size_search.h"
#include "../../imageio/coded_page.h"
#include "../../imageio/image.h"
#include "../../imageio/page_resolution.h"
// The PDF writer's options (declarations and inline names only; write_pdf is linked and called
// only in a build with the writer).
#include "../../imageio/pdf_write.h"
#include "../../imageio/tiff_document_write.h"
#include "../../ocr/recognise.h"
#if ABIC_PYTHON_PDF
#include "../../ocr/text_layer.h"
#endif

#include "../../archive/decode_step.h"
#include "../../archive/documents.h"
#include "../../archive/manifest.h"
#include "module_common.h"

namespace py = pybind11;

namespace {

using abic::python::AbicFailure;
using abic::python::WriteFailure;

PyObject* abic_error_type = nullptr;

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// The ABIC data of a row's file, read by the archive's input routine as the tool reads a
// manifest's rows: a regular file alone (a FIFO or device refused before it is opened), no more
// than an image of this size can need. Raises AbicError "PATH: reason".
py::bytes read_abic_row(const std::string& path, int32_t width, int32_t height, bool grey) {
  abic::archive::DecodeSettings settings;
  settings.source = abic::archive::AbicSource::regular;
  const abic::imageio::ImageHeader header{
      width, height, grey ? abic::imageio::PixelKind::grey4 : abic::imageio::PixelKind::bilevel};
  std::vector<uint8_t> data;
  std::string error;
  {
    py::gil_scoped_release release;
    error = abic::archive::read_step_data(path, header, settings, data);
  }
  if (!error.empty()) throw AbicFailure(path + ": " + error);
  return py::bytes(reinterpret_cast<const char*>(data.data()), data.size());
}

// A global memory block handed over by the raw entry points, released on every way out.
class Block {
 public:
  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { abic_free(address_); }
  uint8_t** out() { return &address_; }
  const uint8_t* get() const { return address_; }

 private:
  uint8_t* address_ = nullptr;
};

// Bytes per row of the packed rasters handed to the coder (alignment 1).
int64_t bilevel_pitch(int64_t width) {
  return (width + 7) / 8;
}
int64_t grey_pitch(int64_t width) {
  return (4 * width + 7) / 8;
}

// Refuses sizes that the coder cannot take: every size the raw entry points compute, for the
// image and for its plane stack of four times the height, must fit signed 32-bit arithmetic.
void check_size(int64_t width, int64_t height, bool grey) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  if (width < 1 || height < 1) {
    throw AbicFailure("an image of " + size + " pixels has none to code: width and height must " +
                      "be at least 1");
  }
  const int64_t rows = grey ? 4 * height : height;
  const bool fits = width + 7 <= kInt32Max && 4 * width + 7 <= kInt32Max && rows <= kInt32Max &&
                    bilevel_pitch(width) * rows <= kInt32Max &&
                    (!grey || grey_pitch(width) * height <= kInt32Max);
  if (!fits) {
    throw AbicFailure("an image of " + size + " pixels is too large for the coder (its raster" +
                      " must stay below 2 GiB)");
  }
}

// The most pixels an image may have before it is coded; 0: no limit but the coder's. Set for the
// whole process with set_max_pixels, given for one call with max_pixels=.
std::atomic<int64_t> default_max_pixels{0};

// Refuses an image of more pixels than the limit in force, before anything is allocated or
// decoded.
void check_pixels(int64_t width, int64_t height, std::optional<int64_t> max_pixels) {
  const int64_t limit = max_pixels.has_value() ? *max_pixels : default_max_pixels.load();
  if (max_pixels.has_value() && *max_pixels < 1) {
    throw AbicFailure("max_pixels must be 1 or more, not " + std::to_string(*max_pixels));
  }
  if (limit > 0 && width * height > limit) {
    throw AbicFailure("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels has more than the " + std::to_string(limit) +
                      " pixels allowed (max_pixels)");
  }
}

const char* kind_name(bool grey) {
  return grey ? "grey" : "bi-level";
}

// The words of a refusal of the decode road, as Python says them: the library's name for how the
// data ended and what ended at which size, naming the data by its length (there is no file to
// name), then the road's reason, the same as the tool's, and, for a function that takes `check`
// (`offers_check`), how to decode anyway.
std::string refusal_words(const abic::decoding::DecodeResult& result, size_t length, int32_t width,
                          int32_t height, bool grey, bool offers_check) {
  if (result.reason.empty()) return result.error;
  const std::string data =
      "the ABIC data (" + std::to_string(length) + (length == 1 ? " byte)" : " bytes)");
  const std::string image =
      std::to_string(width) + " x " + std::to_string(height) + " " + kind_name(grey) + " image";
  const std::string ending = result.status == ABIC_ERR_TRAILING_DATA
                                 ? " holds more than the " + image
                                 : " ends before the last row of the " + image;
  return std::string(abic_error_name(result.status)) + ": " + data + ending + ": " + result.reason +
         (offers_check ? " (check=False decodes it anyway)" : "");
}

// What a decode without the size check says of data that does not fit the size exactly: the
// road's notice, after what the data did (it ran out, and zeros were read in its place, or it
// holds more). The library's own notice of data that ran out is never printed in this process
// (see the module's set-up): a program hears of it as a warning instead. Empty when the data
// fits.
std::string unchecked_warning(const abic::decoding::DecodeResult& result, size_t length,
                              int32_t width, int32_t height, bool grey) {
  if (result.notice.empty()) return {};
  const std::string data =
      "the ABIC data (" + std::to_string(length) + (length == 1 ? " byte)" : " bytes)");
  const std::string image =
      std::to_string(width) + " x " + std::to_string(height) + " " + kind_name(grey) + " image";
  std::string notice = result.notice;
  if (notice.rfind("notice: ", 0) == 0) notice.erase(0, 8);
  if (result.status == ABIC_ERR_TRUNCATED) {
    return data + " ran out before the last row of the " + image + ": " + notice +
           ", the rest from zero bytes (check=False)";
  }
  return data + " holds more than the " + image + ": " + notice + " (check=False)";
}

// Decodes on the decode road with the library's decoder, the rows to `sink`, as `abic decode`
// decodes: check: the size check (cut data and a wrong size are refused); without, every row is
// decoded whatever the data holds, reading zeros past its end. Data that ends before the image does
// is refused as soon as that shows (by its length alone, or at the first read past its end), so a
// few bytes given a huge size cost neither time nor memory. A manifest row's decode (`bounded`)
// looks no further for the size the data does fit than about two decodes of the given size.
// A refusal names check=False only for the functions that take it (`offers_check`): the writes
// of abic.distributed, which always check, do not. Runs without the interpreter lock; a sink's
// failure is raised as `T`.
template <typename T = AbicFailure>
std::string decode_rows(const uint8_t* data, int32_t length, int32_t width, int32_t height,
                        bool grey, bool check, abic::decoding::RowSink& sink, bool bounded = false,
                        bool offers_check = true) {
  namespace decoding = abic::decoding;
  // The request is made from the archive's settings, as every road of the tool makes its own.
  abic::archive::DecodeSettings settings;
  settings.size_check = check;
  settings.search = bounded ? decoding::SizeSearch::bounded : decoding::SizeSearch::near;
  const abic::imageio::ImageHeader header{
      width, height, grey ? abic::imageio::PixelKind::grey4 : abic::imageio::PixelKind::bilevel};
  const decoding::DecodeResult result = decoding::decode_abic(
      {data, static_cast<size_t>(length)}, abic::archive::decode_request(header, settings),
      decoding::library_pass, sink);
  if (result.error == decoding::kOutOfMemory) throw std::bad_alloc();
  switch (result.fault) {
    case decoding::DecodeResult::Fault::none:
      return unchecked_warning(result, static_cast<size_t>(length), width, height, grey);
    case decoding::DecodeResult::Fault::refused:
      throw AbicFailure(
          refusal_words(result, static_cast<size_t>(length), width, height, grey, offers_check));
    case decoding::DecodeResult::Fault::decoder:
      throw AbicFailure(result.error);
    case decoding::DecodeResult::Fault::sink:
      throw T(result.error);
  }
  return {};
}

// Warns (a UserWarning, pointing at the caller of the package's function) with the words
// decode_rows gave for an unchecked decode; nothing when there are none. Needs the interpreter
// lock.
void warn(const std::string& text) {
  if (text.empty()) return;
  if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 2) != 0) throw py::error_already_set();
}

// The largest pixel value in a 2-D array of one-byte elements (bool or uint8), read by strides.
uint8_t largest_value(const uint8_t* base, int64_t width, int64_t height, ptrdiff_t row_stride,
                      ptrdiff_t column_stride) {
  uint8_t top = 0;
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* p = base + y * row_stride;
    if (column_stride == 1) {
      top = std::max(top, *std::max_element(p, p + width));
    } else {
      for (int64_t x = 0; x < width; ++x) top = std::max(top, p[x * column_stride]);
    }
    if (top > 15) break;  // nothing larger changes the outcome
  }
  return top;
}

// Eight pixels of a row whose pixels are adjacent bytes, as one raster byte (nonzero pixels 1
// bits, the first pixel in the high bit), the same byte as the pixel-by-pixel loop gives.
inline uint8_t pack_eight_adjacent(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  // Bit 0 of each byte becomes the OR of that byte's bits.
  v |= v >> 4;
  v |= v >> 2;
  v |= v >> 1;
  v &= 0x0101010101010101u;
  // Pixel i (bit 8i on a little-endian load) moves to bit 63 - i; no other product lands there.
  return static_cast<uint8_t>((v * 0x8040201008040201u) >> 56);
}

// Packs nonzero pixels as 1 bits, leftmost pixel in the most significant bit; pad bits 0.
void pack_bilevel(const uint8_t* base, int64_t width, int64_t height, ptrdiff_t row_stride,
                  ptrdiff_t column_stride, uint8_t* raster) {
  const int64_t pitch = bilevel_pitch(width);
  const bool adjacent = column_stride == 1 && std::endian::native == std::endian::little;
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* p = base + y * row_stride;
    uint8_t* row = raster + y * pitch;
    int64_t x = 0;
    if (adjacent) {
      for (; x + 8 <= width; x += 8) row[x / 8] = pack_eight_adjacent(p + x);
    }
    for (; x < width; x += 8) {
      const int64_t end = std::min<int64_t>(x + 8, width);
      uint8_t byte = 0;
      for (int64_t i = x; i < end; ++i) {
        if (p[i * column_stride] != 0) byte |= static_cast<uint8_t>(0x80 >> (i - x));
      }
      row[x / 8] = byte;
    }
  }
}

// Packs 4-bit values two to a byte, even pixels in the high nibble; the last low nibble of an odd
// width is 0.
void pack_grey(const uint8_t* base, int64_t width, int64_t height, ptrdiff_t row_stride,
               ptrdiff_t column_stride, uint8_t* raster) {
  const int64_t pitch = grey_pitch(width);
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* p = base + y * row_stride;
    uint8_t* row = raster + y * pitch;
    for (int64_t x = 0; x < width; x += 2) {
      uint8_t byte = static_cast<uint8_t>(p[x * column_stride] << 4);
      if (x + 1 < width) byte |= p[(x + 1) * column_stride];
      row[x / 2] = byte;
    }
  }
}

// Each byte of a bi-level row as its eight pixels, one byte each, leftmost first.
struct ByteToPixels {
  uint8_t pixels[256][8];
  constexpr ByteToPixels() : pixels() {
    for (int b = 0; b < 256; ++b) {
      for (int i = 0; i < 8; ++i) pixels[b][i] = static_cast<uint8_t>((b >> (7 - i)) & 1);
    }
  }
};
constexpr ByteToPixels kByteToPixels;

void unpack_bilevel(const uint8_t* raster, int64_t width, int64_t height, uint8_t* out) {
  const int64_t pitch = bilevel_pitch(width);
  const int64_t whole = width / 8;
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* row = raster + y * pitch;
    uint8_t* o = out + y * width;
    for (int64_t i = 0; i < whole; ++i) std::memcpy(o + 8 * i, kByteToPixels.pixels[row[i]], 8);
    for (int64_t x = 8 * whole; x < width; ++x) o[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
  }
}

void unpack_grey(const uint8_t* raster, int64_t width, int64_t height, uint8_t* out) {
  const int64_t pitch = grey_pitch(width);
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* row = raster + y * pitch;
    uint8_t* o = out + y * width;
    for (int64_t x = 0; x < width; ++x) {
      o[x] = (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    }
  }
}

py::bytes encode_array(const py::array& image, std::optional<bool> grey,
                       std::optional<int64_t> max_pixels) {
  if (image.ndim() != 2) {
    throw AbicFailure("an image must be a 2-D array (height, width), not " +
                      std::to_string(image.ndim()) + "-D");
  }
  const py::dtype dtype = image.dtype();
  const bool is_bool = dtype.kind() == 'b';
  if (!(is_bool || (dtype.kind() == 'u' && dtype.itemsize() == 1))) {
    throw AbicFailure("an image array must have dtype bool or uint8, not " +
                      py::str(static_cast<py::object>(dtype)).cast<std::string>());
  }
  const int64_t height = image.shape(0);
  const int64_t width = image.shape(1);
  const ptrdiff_t row_stride = image.strides(0);
  const ptrdiff_t column_stride = image.strides(1);
  const auto* base = static_cast<const uint8_t*>(image.data());

  // bool arrays are bi-level unless grey=True; the size check for a grey image is the stricter
  // one, so it is made once the kind is known.
  check_size(width, height, false);
  check_pixels(width, height, max_pixels);
  uint8_t top = 1;
  if (!is_bool) {
    py::gil_scoped_release unlocked;
    top = largest_value(base, width, height, row_stride, column_stride);
  }
  const bool as_grey = grey.has_value() ? *grey : top > 1;
  if (!as_grey && top > 1) {
    throw AbicFailure("a bi-level image holds only 0 (white) and 1 (black), but this one holds " +
                      std::to_string(top) + "; pass grey=True for a 4-bit grey image");
  }
  if (as_grey && top > 15) {
    throw AbicFailure("a grey image holds values 0 to 15, but this one holds " +
                      std::to_string(top) + " or more");
  }
  check_size(width, height, as_grey);

  const int64_t pitch = as_grey ? grey_pitch(width) : bilevel_pitch(width);
  Block block;
  int32_t length = 0;
  {
    py::gil_scoped_release unlocked;
    std::unique_ptr<uint8_t[]> raster(new uint8_t[static_cast<size_t>(pitch * height)]);
    if (as_grey) {
      pack_grey(base, width, height, row_stride, column_stride, raster.get());
    } else {
      pack_bilevel(base, width, height, row_stride, column_stride, raster.get());
    }
    const int32_t r =
        CV_EncodeABIC(raster.get(), 1, static_cast<int32_t>(width), static_cast<int32_t>(height),
                      block.out(), &length, as_grey ? 0 : 1);
    if (r == -1) throw std::bad_alloc();
    if (r != 1) {
      // The result block grows as far as a length can go; only a longer code string fails.
      throw AbicFailure(std::string("a ") + std::to_string(width) + " x " + std::to_string(height) +
                        " " + kind_name(as_grey) +
                        " image is too large for the coder: its code string would pass 2 GiB");
    }
  }
  return py::bytes(reinterpret_cast<const char*>(block.get()), static_cast<size_t>(length));
}

// ABIC data from any object with a contiguous byte buffer (bytes, bytearray, memoryview, mmap).
class DataView {
 public:
  explicit DataView(const py::object& data) {
    if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_SIMPLE) != 0) {
      PyErr_Clear();
      throw AbicFailure("ABIC data must be a contiguous bytes-like object, not " +
                        py::str(py::type::of(data).attr("__name__")).cast<std::string>());
    }
    held_ = true;
    if (view_.len > kInt32Max) {
      throw AbicFailure("ABIC data of " + std::to_string(view_.len) +
                        " bytes is longer than the decoder takes (2 GiB)");
    }
  }
  DataView(const DataView&) = delete;
  DataView& operator=(const DataView&) = delete;
  ~DataView() {
    if (held_) PyBuffer_Release(&view_);
  }
  const uint8_t* bytes() const { return static_cast<const uint8_t*>(view_.buf); }
  int32_t length() const { return static_cast<int32_t>(view_.len); }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

py::array_t<uint8_t> decode_array(const py::object& data, int64_t width, int64_t height, bool grey,
                                  std::optional<int64_t> max_pixels, bool check) {
  const DataView view(data);
  check_size(width, height, grey);
  check_pixels(width, height, max_pixels);
  // Decoded first: data that cannot fill the image is refused before the array is allocated.
  abic::decoding::HeldRows held;
  std::string said;
  {
    py::gil_scoped_release unlocked;
    said = decode_rows(view.bytes(), view.length(), static_cast<int32_t>(width),
                       static_cast<int32_t>(height), grey, check, held);
  }
  warn(said);
  py::array_t<uint8_t> out({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)});
  uint8_t* pixels = out.mutable_data();
  {
    py::gil_scoped_release unlocked;
    if (grey) {
      unpack_grey(held.rows(), width, height, pixels);
    } else {
      unpack_bilevel(held.rows(), width, height, pixels);
    }
  }
  return out;
}

// The decoded raster itself, rows of (width + 7) / 8 bytes (bi-level, 1 bits black) or of
// (width + 1) / 2 bytes (grey, two 4-bit levels a byte, even pixels high): what image writers
// take as it is.
py::bytes decode_packed(const py::object& data, int64_t width, int64_t height, bool grey,
                        std::optional<int64_t> max_pixels, bool check) {
  const DataView view(data);
  check_size(width, height, grey);
  check_pixels(width, height, max_pixels);
  abic::decoding::HeldRows held;
  std::string said;
  {
    py::gil_scoped_release unlocked;
    said = decode_rows(view.bytes(), view.length(), static_cast<int32_t>(width),
                       static_cast<int32_t>(height), grey, check, held);
  }
  warn(said);
  return py::bytes(reinterpret_cast<const char*>(held.rows()), held.bytes());
}

// Decodes ABIC data on the decode road, as a row of `abic decode --manifest` is decoded, and
// writes the image to the open file `fd` in the format named as the abic tool's --to names it
// (pbm, pgm, png, tif, tiff), through imageio's row writers: the same bytes as the tool writes
// for the row. The rows are held until the data has proved whole, so a refused image writes
// nothing. Runs without the interpreter lock; the descriptor stays open.
void write_decoded(int fd, const py::object& data, int64_t width, int64_t height, bool grey,
                   const std::string& format_name, std::optional<int64_t> max_pixels,
                   std::optional<double> xdpi, std::optional<double> ydpi) {
  using namespace abic::imageio;
  // A descriptor that is not open for writing would fail only at the first write, after the
  // decode, or (a negative one) make no file at all: refused before anything is decoded.
  const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
    throw WriteFailure("cannot write the image: descriptor " + std::to_string(fd) +
                       (flags < 0 ? " is not open" : " is open for reading only"));
  }
  const DataView view(data);
  check_size(width, height, grey);
  check_pixels(width, height, max_pixels);
  const PixelKind kind = grey ? PixelKind::grey4 : PixelKind::bilevel;
  OutputFormat format = OutputFormat::pbm;
  if (std::string e = output_format_named(format_name, kind, format); !e.empty()) {
    throw AbicFailure(e);
  }
  py::gil_scoped_release unlocked;
  abic::decoding::WriterSink writer(fd, format);
  if (format == OutputFormat::tiff) {
    // A TIFF carries the resolution the tool gives a row: its own xdpi and ydpi, else the
    // resolution rule's.
    const std::optional<Dpi> own =
        xdpi && ydpi ? std::optional<Dpi>(Dpi{*xdpi, *ydpi}) : std::nullopt;
    writer.set_resolution(abic::archive::resolution_of(
        abic::archive::page_dpi(static_cast<int32_t>(width), static_cast<int32_t>(height), own,
                                std::nullopt)
            .dpi));
  }
  abic::decoding::HeldRows held(&writer);
  decode_rows<WriteFailure>(view.bytes(), view.length(), static_cast<int32_t>(width),
                            static_cast<int32_t>(height), grey, true, held, true, false);
}

// One page of a document: its ABIC data, width, height, grey, and its own resolution (x and y
// dots per inch) or none (the resolution rule's for its size).
using DocumentPage =
    std::tuple<py::object, int64_t, int64_t, bool, std::optional<double>, std::optional<double>>;

// A recognised page's text as it crosses between processes: (width, height, text, lines), each
// line (left, top, right, bottom, baseline, slope, words), each word (text, left, top, right,
// bottom, confidence), in points from the page's top-left corner, as the engine gave them.
using WordTuple = std::tuple<std::string, double, double, double, double, float>;
using LineTuple =
    std::tuple<double, double, double, double, double, double, std::vector<WordTuple>>;
using TextTuple = std::tuple<double, double, std::string, std::vector<LineTuple>>;

// A page held coded, as a page's task hands it to the task that writes its document: width,
// height, grey, xdpi, ydpi, whether a bi-level page is JBIG2 (else Group 4), the coded data,
// and its text when it was recognised.
using CodedTuple =
    std::tuple<int32_t, int32_t, bool, double, double, bool, py::bytes, std::optional<TextTuple>>;

TextTuple text_tuple(const abic::ocr::PageText& text) {
  std::vector<LineTuple> lines;
  for (const abic::ocr::Line& line : text.lines) {
    std::vector<WordTuple> words;
    for (const abic::ocr::Word& w : line.words) {
      words.emplace_back(w.text, w.box.left, w.box.top, w.box.right, w.box.bottom, w.confidence);
    }
    lines.emplace_back(line.box.left, line.box.top, line.box.right, line.box.bottom, line.baseline,
                       line.slope, std::move(words));
  }
  return {text.width, text.height, text.text, std::move(lines)};
}

abic::ocr::PageText page_text(const TextTuple& tuple) {
  abic::ocr::PageText text;
  text.width = std::get<0>(tuple);
  text.height = std::get<1>(tuple);
  text.text = std::get<2>(tuple);
  for (const LineTuple& l : std::get<3>(tuple)) {
    abic::ocr::Line line;
    line.box = {std::get<0>(l), std::get<1>(l), std::get<2>(l), std::get<3>(l)};
    line.baseline = std::get<4>(l);
    line.slope = std::get<5>(l);
    for (const WordTuple& w : std::get<6>(l)) {
      line.words.push_back({std::get<0>(w),
                            {std::get<1>(w), std::get<2>(w), std::get<3>(w), std::get<4>(w)},
                            std::get<5>(w)});
    }
    text.lines.push_back(std::move(line));
  }
  return text;
}

// The documents a call writes: PDF (with its coding of bi-level pages), multi-page TIFF, or the
// recognised text alone (txt), and whether and in which languages the pages are recognised.
struct DocumentKind {
  enum class Format { pdf, tiff, txt } format = Format::pdf;
  abic::imageio::PdfImages images = abic::imageio::PdfImages::jbig2;
  bool ocr = false;
  std::string languages;

  // How a bi-level page is coded for these documents: JBIG2 only for a PDF that asks for it.
  abic::imageio::BilevelCoding coding() const {
    return format == Format::pdf && images == abic::imageio::PdfImages::jbig2
               ? abic::imageio::BilevelCoding::jbig2
               : abic::imageio::BilevelCoding::group4;
  }
};

// The kind of documents named by the arguments, refused as the tool refuses them. txt recognises
// the pages whatever `ocr` says, as the tool's --to txt does.
DocumentKind document_kind(const std::string& format, const std::string& pdf_images, bool ocr,
                           const std::string& ocr_lang) {
  DocumentKind kind;
  if (format == "pdf") {
    kind.format = DocumentKind::Format::pdf;
  } else if (format == "tif" || format == "tiff") {
    kind.format = DocumentKind::Format::tiff;
  } else if (format == "txt") {
    kind.format = DocumentKind::Format::txt;
    ocr = true;
  } else {
    throw AbicFailure("unknown document format '" + format + "'; choose pdf, tif or txt");
  }
#if !ABIC_PYTHON_PDF
  if (kind.format == DocumentKind::Format::pdf) {
    throw AbicFailure("this build of the module has no PDF writer (qpdf)");
  }
#endif
  if (ocr && kind.format == DocumentKind::Format::tiff) {
    throw AbicFailure("ocr adds the text to PDF documents; format must be 'pdf' (or 'txt')");
  }
  if (ocr && !abic::ocr::available()) throw AbicFailure(abic::ocr::unavailable_reason());
  if (std::string e = ocr ? abic::ocr::check_languages(ocr_lang) : ""; !e.empty()) {
    throw AbicFailure("ocr_lang: " + e);
  }
  if (!abic::imageio::pdf_images_named(pdf_images, kind.images)) {
    throw AbicFailure("unknown pdf_images '" + pdf_images + "'; choose jbig2 or g4");
  }
  kind.ocr = ocr;
  kind.languages = ocr_lang;
  return kind;
}

// This thread's recognition engine for `languages`, opened when the thread first needs one and
// kept for its later pages: a worker's thread recognises page after page, and loading the
// language data costs about as much as a small page.
abic::ocr::Engine& thread_engine(const std::string& languages) {
  thread_local std::unique_ptr<abic::ocr::Engine> engine;
  if (!engine || engine->languages() != languages) {
    engine.reset();
    if (std::string e = abic::ocr::Engine::open(languages, engine); !e.empty()) {
      throw AbicFailure("ocr_lang " + languages + ": " + e);
    }
  }
  return *engine;
}

// A page decoded (checked, as a manifest row is) and held coded for a document of `kind`, and,
// when the kind recognises its pages, its text, read from the page's raster by this thread's
// engine while the raster is held. Runs without the interpreter lock.
void code_held_page(const DataView& view, int64_t width, int64_t height, bool grey,
                    const std::optional<double>& x, const std::optional<double>& y,
                    const DocumentKind& kind, abic::imageio::CodedPage& coded,
                    abic::ocr::PageText* text) {
  namespace io = abic::imageio;
  std::optional<io::Dpi> own;
  if (x.has_value()) own = io::Dpi{*x, *y};
  const io::Dpi dpi = abic::archive::page_dpi(static_cast<int32_t>(width),
                                              static_cast<int32_t>(height), own, std::nullopt)
                          .dpi;
  abic::archive::CodedPageSink sink(dpi, kind.coding());
  io::Image raster;
  if (kind.ocr) sink.keep_raster(&raster);
  decode_rows(view.bytes(), view.length(), static_cast<int32_t>(width),
              static_cast<int32_t>(height), grey, true, sink, true, false);
  coded = std::move(sink.page());
  if (kind.ocr && text != nullptr) {
    if (std::string e = thread_engine(kind.languages).recognise(io::view_of(raster), dpi, *text);
        !e.empty()) {
      throw AbicFailure(e);
    }
  }
}

// Refuses a page's size, pixel count or resolution before its data is decoded.
void check_document_page(int64_t width, int64_t height, bool grey, const std::optional<double>& x,
                         const std::optional<double>& y, std::optional<int64_t> max_pixels) {
  check_size(width, height, grey);
  check_pixels(width, height, max_pixels);
  if (x.has_value() != y.has_value()) throw AbicFailure("xdpi and ydpi must be given together");
}

// Writes the coded pages as one document of `kind` to the open file `fd` through imageio's
// document writers (the PDF's pages with the texts as their text layers when there are texts,
// one a page), or, for txt, the texts alone as the tool writes them. Runs without the
// interpreter lock; the descriptor stays open.
void write_held(int fd, const std::vector<abic::imageio::CodedPage>& coded,
                const std::vector<abic::ocr::PageText>& texts, const DocumentKind& kind,
                bool pdfa) {
  namespace io = abic::imageio;
  io::ByteSink out(fd);
  const io::DocumentOutput output = [&](const uint8_t* data, size_t size) {
    out.write(data, size);
    return out.ok();
  };
  std::string e;
  if (kind.format == DocumentKind::Format::txt) {
    const std::string text = abic::ocr::document_text(texts);
    out.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  } else if (kind.format == DocumentKind::Format::pdf) {
#if ABIC_PYTHON_PDF
    io::PdfOptions options;
    options.images = kind.images;
    options.pdfa = pdfa;
    e = io::source_date_epoch(options.date);
    if (e.empty()) e = abic::ocr::write_searchable_pdf(coded, texts, options, output);
#else
    static_cast<void>(pdfa);
#endif
  } else {
    e = io::write_tiff_document(coded, output);
  }
  if (e.empty() && !out.flush()) e = out.error();
  if (!e.empty()) throw WriteFailure(e);
}

// Refuses a descriptor that is not open for writing: it would fail only at the first write,
// after the decode, or (a negative one) make no file at all.
void check_writable(int fd, const char* what) {
  const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
    throw WriteFailure(std::string("cannot write ") + what + ": descriptor " + std::to_string(fd) +
                       (flags < 0 ? " is not open" : " is open for reading only"));
  }
}

// Decodes the pages (each checked, as a manifest row is) and writes them, in order, as one PDF
// or multi-page TIFF (or, for txt, their recognised text) to the open file `fd`, through
// imageio's document writers: the bytes of `abic decode --manifest` for the same rows. The pages
// are held coded (Group 4, JBIG2 or Deflate) until the last one has proved whole, so a document
// with a bad page writes nothing; the failure names the page (from 1). With ocr, each page is
// recognised from its raster as the tool does it, one raster held at a time. Runs without the
// interpreter lock; the descriptor stays open.
void write_document(int fd, const std::vector<DocumentPage>& pages, const std::string& format,
                    std::optional<int64_t> max_pixels, const std::string& pdf_images, bool pdfa,
                    bool ocr, const std::string& ocr_lang) {
  check_writable(fd, "the document");
  const DocumentKind kind = document_kind(format, pdf_images, ocr, ocr_lang);
  if (pages.empty()) throw AbicFailure("a document needs at least one page");
  std::vector<std::unique_ptr<DataView>> views;
  for (const DocumentPage& page : pages) {
    views.push_back(std::make_unique<DataView>(std::get<0>(page)));
    const auto& [object, width, height, grey, x, y] = page;
    check_document_page(width, height, grey, x, y, max_pixels);
  }
  py::gil_scoped_release unlocked;
  std::vector<abic::ocr::PageText> texts(kind.ocr ? pages.size() : 0);
  std::vector<abic::imageio::CodedPage> coded(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    const auto& [object, width, height, grey, x, y] = pages[i];
    try {
      code_held_page(*views[i], width, height, grey, x, y, kind, coded[i],
                     kind.ocr ? &texts[i] : nullptr);
    } catch (const AbicFailure& e) {
      throw AbicFailure("page " + std::to_string(i + 1) + ": " + e.what());
    }
  }
  write_held(fd, coded, texts, kind, pdfa);
}

// One page of a document decoded and held coded for documents of `format` (pdf with
// `pdf_images`, tif, txt), and recognised with ocr (always for txt): what write_pages takes, so
// that the pages of one document can be decoded and recognised in separate tasks, on separate
// machines, and written by one. Without the interpreter lock.
CodedTuple code_page(const py::object& data, int64_t width, int64_t height, bool grey,
                     std::optional<double> xdpi, std::optional<double> ydpi,
                     const std::string& format, std::optional<int64_t> max_pixels,
                     const std::string& pdf_images, bool ocr, const std::string& ocr_lang) {
  const DocumentKind kind = document_kind(format, pdf_images, ocr, ocr_lang);
  const DataView view(data);
  check_document_page(width, height, grey, xdpi, ydpi, max_pixels);
  abic::imageio::CodedPage coded;
  abic::ocr::PageText text;
  {
    py::gil_scoped_release unlocked;
    code_held_page(view, width, height, grey, xdpi, ydpi, kind, coded, &text);
    // The text alone is written of a page for txt: its image need not travel.
    if (kind.format == DocumentKind::Format::txt) coded.data = {};
  }
  const abic::imageio::PageShape& shape = coded.shape;
  return {shape.width,
          shape.height,
          shape.kind == abic::imageio::PixelKind::grey4,
          shape.dpi.x,
          shape.dpi.y,
          coded.coding == abic::imageio::BilevelCoding::jbig2,
          py::bytes(reinterpret_cast<const char*>(coded.data.data()), coded.data.size()),
          kind.ocr ? std::optional<TextTuple>(text_tuple(text)) : std::nullopt};
}

// Writes pages that code_page held, in order, as one document of `format` to the open file `fd`:
// the bytes write_document writes for the same pages. Every page carries its text or none does
// (a PDF's text layers, or the text of txt). Without the interpreter lock.
void write_pages(int fd, const std::vector<CodedTuple>& pages, const std::string& format,
                 const std::string& pdf_images, bool pdfa) {
  namespace io = abic::imageio;
  check_writable(fd, "the document");
  if (pages.empty()) throw AbicFailure("a document needs at least one page");
  const bool texts_given = std::get<7>(pages.front()).has_value();
  const DocumentKind kind = document_kind(format, pdf_images, false, "eng");
  if (kind.format == DocumentKind::Format::txt && !texts_given) {
    throw AbicFailure("a text document needs the pages' recognised text (code_page with ocr)");
  }
  std::vector<io::CodedPage> coded(pages.size());
  std::vector<abic::ocr::PageText> texts;
  for (size_t i = 0; i < pages.size(); ++i) {
    const auto& [width, height, grey, x, y, jbig2, data, text] = pages[i];
    if (text.has_value() != texts_given) {
      throw AbicFailure("page " + std::to_string(i + 1) +
                        ": every page of a document carries its text, or none does");
    }
    io::CodedPage& page = coded[i];
    page.shape = {width, height, grey ? io::PixelKind::grey4 : io::PixelKind::bilevel, false,
                  io::Dpi{x, y}};
    page.coding = jbig2 ? io::BilevelCoding::jbig2 : io::BilevelCoding::group4;
    if (std::string e = io::check_page_shape(page.shape); !e.empty()) {
      throw AbicFailure("page " + std::to_string(i + 1) + ": " + e);
    }
    if (kind.format != DocumentKind::Format::txt && jbig2 && kind.coding() != page.coding) {
      throw AbicFailure("page " + std::to_string(i + 1) +
                        ": a JBIG2 page goes into a PDF of JBIG2 pages alone");
    }
    char* bytes = nullptr;
    Py_ssize_t length = 0;
    if (PyBytes_AsStringAndSize(data.ptr(), &bytes, &length) != 0) throw py::error_already_set();
    page.data.assign(bytes, bytes + length);
    if (text.has_value()) texts.push_back(page_text(*text));
  }
  py::gil_scoped_release unlocked;
  write_held(fd, coded, texts, kind, pdfa);
}

// One size the search found: width, height (of the image: a quarter of the coded rows for a
// grey one), whether it is the grey reading, whether it is proven (the image decoded at it
// encodes to the data again) and the zero bytes of padding after the code string.
using Candidate = std::tuple<int64_t, int64_t, bool, bool, int64_t>;

// What a search found and did: the candidates, best first; whether the first is not clearly
// ahead of another (a tie); the widths tried and the widths of the whole search; whether the
// work budget ended the search before it was done.
using Search = std::tuple<std::vector<Candidate>, bool, int64_t, int64_t, bool>;

// Room for the candidates of one search before it is run again with room for all of them: a first
// fit has two readings, and even a listing of every fit rarely holds more.
constexpr int32_t kCandidateRoom = 256;

// Refuses a value outside [low, high] for the named argument of the search.
int32_t search_value(const char* name, std::optional<int64_t> value, int64_t low, int64_t high) {
  if (!value.has_value()) return 0;
  if (*value < low || *value > high) {
    throw AbicFailure(std::string(name) + " of " + std::to_string(*value) +
                      " cannot be searched: it must be " + std::to_string(low) + " to " +
                      std::to_string(high));
  }
  return static_cast<int32_t>(*value);
}

// The sizes at which the code string is proven the code of an image, best first, as `abic probe`
// finds them (the library's abic_probe_sizes): the search's order of widths, its proof by
// re-encoding, its padding, its ranking and tie, its work budget in proportion to the data's
// length (times `effort`). With a width, only the height is searched (by default up to the most
// rows the height probe tries); without, data that is plainly an image file is refused, as the
// tool refuses it. `grey`: grey readings only. Runs on `threads` threads (0: one a core) without
// the interpreter lock.
Search probe_search(const py::object& data, std::optional<int64_t> width, bool grey, bool all,
                    std::optional<int64_t> max_width, std::optional<int64_t> max_height,
                    std::optional<int64_t> threads, std::optional<double> effort) {
  const DataView view(data);
  abic_probe_options options{};
  if (width.has_value() && (*width < 1 || *width > kInt32Max - 7)) {
    throw AbicFailure("a width of " + std::to_string(*width) + " pixels cannot be searched: it " +
                      "must be 1 to " + std::to_string(kInt32Max - 7));
  }
  options.width = width.has_value() ? static_cast<int32_t>(*width) : 0;
  options.max_width = search_value("a max_width", max_width, 1, kInt32Max - 7);
  options.max_height = search_value("a max_height", max_height, 1, ABIC_PROBE_MAX_ROWS);
  if (width.has_value() && !max_height.has_value()) options.max_height = ABIC_PROBE_MAX_ROWS;
  options.threads = search_value("a thread count", threads, 1, 1024);
  if (effort.has_value() && !(*effort > 0 && *effort <= ABIC_PROBE_MAX_EFFORT)) {
    throw AbicFailure("an effort of " + std::to_string(*effort) + " cannot be searched: it must " +
                      "be above 0 and at most " + std::to_string(ABIC_PROBE_MAX_EFFORT));
  }
  options.effort = effort.value_or(0.0);
  options.flags = (all ? ABIC_PROBE_ALL : 0u) | (grey ? ABIC_PROBE_GREY : 0u);
  const std::span<const uint8_t> bytes(view.bytes(), static_cast<size_t>(view.length()));
  if (!width.has_value()) {
    if (std::string e = abic::decoding::image_file_refusal(bytes); !e.empty()) {
      throw AbicFailure(e);
    }
  }
  std::vector<abic_candidate> found;
  abic_probe_result result{};
  int32_t status = 0;
  {
    py::gil_scoped_release unlocked;
    for (int32_t room = kCandidateRoom;;) {
      found.assign(static_cast<size_t>(room), abic_candidate{});
      status = abic_probe_sizes(view.bytes(), view.length(), &options, found.data(), room, &result);
      if (status != 0 || result.count <= room) break;
      room = result.count;
    }
  }
  if (status == ABIC_ERR_NO_MEMORY) throw std::bad_alloc();
  if (status != 0) {
    throw AbicFailure(std::string(abic_error_name(status)) + ": the size search failed on " +
                      std::to_string(view.length()) + " bytes of ABIC data");
  }
  std::vector<Candidate> sizes;
  sizes.reserve(static_cast<size_t>(result.count));
  for (int32_t i = 0; i < result.count; ++i) {
    const abic_candidate& c = found[static_cast<size_t>(i)];
    sizes.emplace_back(c.width, c.height, c.kind == ABIC_KIND_GREY, c.proven != 0, c.padding);
  }
  return {std::move(sizes), result.tie != 0, result.widths_tried, result.widths_in_search,
          result.budget_exhausted != 0};
}

}  // namespace

PYBIND11_MODULE(_abic, m) {
  m.doc() = "The compiled core of the abic package; use the functions of abic itself.";

  abic_error_type = PyErr_NewExceptionWithDoc(
      "abic.AbicError",
      "An image or ABIC data that cannot be coded: a bad shape, dtype or pixel value, an\n"
      "impossible size, data that is not a bytes-like object, or data that does not end\n"
      "exactly with the last row of the size it is decoded at. A subclass of ValueError;\n"
      "str(error) is one sentence naming the cause.",
      PyExc_ValueError, nullptr);
  if (abic_error_type == nullptr) throw py::error_already_set();
  m.add_object("AbicError", py::handle(abic_error_type));
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const AbicFailure& e) {
      PyErr_SetString(abic_error_type, e.what());
    } catch (const WriteFailure& e) {
      PyErr_SetString(PyExc_OSError, e.what());
    }
  });

  m.attr("__version__") = abic_version();

  // Standard output belongs to the program that imports the package: the library's notice of
  // data that ran out (printed there once a process) is never printed, and unchecked decodes
  // warn instead (unchecked_warning).
  bytestring_set_warned();

  m.def(
      "set_max_pixels",
      [](std::optional<int64_t> limit) {
        if (limit.has_value() && *limit < 1) {
          throw AbicFailure("max_pixels must be 1 or more, or None, not " + std::to_string(*limit));
        }
        default_max_pixels.store(limit.value_or(0));
      },
      py::arg("limit"),
      "Sets the most pixels an image may have in every later call that is given no max_pixels "
      "(None: no limit but the coder's).");
  m.def(
      "get_max_pixels",
      []() -> std::optional<int64_t> {
        const int64_t limit = default_max_pixels.load();
        return limit > 0 ? std::optional<int64_t>(limit) : std::nullopt;
      },
      "The limit set_max_pixels set, or None.");

  m.def("encode_array", &encode_array, py::arg("image"), py::arg("grey") = py::none(),
        py::arg("max_pixels") = py::none(), "Encodes a 2-D bool or uint8 array; see abic.encode.");
  m.def("decode_array", &decode_array, py::arg("data"), py::arg("width"), py::arg("height"),
        py::arg("grey") = false, py::arg("max_pixels") = py::none(), py::arg("check") = true,
        "Decodes ABIC data to a uint8 array; see abic.decode.");
  m.def("decode_packed", &decode_packed, py::arg("data"), py::arg("width"), py::arg("height"),
        py::arg("grey") = false, py::arg("max_pixels") = py::none(), py::arg("check") = true,
        "Decodes ABIC data to its packed raster: bi-level rows of (width + 7) // 8 bytes, 1 bits "
        "black, leftmost pixel in the high bit; grey rows of (width + 1) // 2 bytes, two levels a "
        "byte, even pixels in the high nibble.");

  m.def("write_decoded", &write_decoded, py::arg("fd"), py::arg("data"), py::arg("width"),
        py::arg("height"), py::arg("grey") = false, py::arg("format") = "tif",
        py::arg("max_pixels") = py::none(), py::arg("xdpi") = py::none(),
        py::arg("ydpi") = py::none(),
        "Decodes ABIC data and writes the image to the open file descriptor fd as pbm, pgm, png "
        "or tif, through imageio's writers (bi-level TIFF G4 min-is-white, grey TIFF 4-bit "
        "Deflate, PNG 1-bit or 4-bit grey), without the interpreter lock.");
  m.def("write_document", &write_document, py::arg("fd"), py::arg("pages"),
        py::arg("format") = "pdf", py::arg("max_pixels") = py::none(),
        py::arg("pdf_images") = "jbig2", py::arg("pdfa") = false, py::arg("ocr") = false,
        py::arg("ocr_lang") = "eng",
        "Decodes the pages, a list of (data, width, height, grey, xdpi, ydpi), and writes them as "
        "one PDF or multi-page TIFF to the open file descriptor fd through imageio's document "
        "writers, without the interpreter lock; nothing is written unless every page is whole. "
        "PDF: pdf_images 'jbig2' or 'g4' for bi-level pages, pdfa for PDF/A-2b, ocr for each "
        "page's text recognised by tesseract (languages ocr_lang) as an invisible text layer.");
  m.def("code_page", &code_page, py::arg("data"), py::arg("width"), py::arg("height"),
        py::arg("grey") = false, py::arg("xdpi") = py::none(), py::arg("ydpi") = py::none(),
        py::arg("format") = "pdf", py::arg("max_pixels") = py::none(),
        py::arg("pdf_images") = "jbig2", py::arg("ocr") = false, py::arg("ocr_lang") = "eng",
        "Decodes one page of a document (checked) and holds it coded for documents of format "
        "pdf, tif or txt, recognising its text with ocr (always for txt): (width, height, grey, "
        "xdpi, ydpi, jbig2, data, text or None), for write_pages, without the interpreter lock.");
  m.def(
      "check_ocr",
      [](const std::string& languages) {
        document_kind("txt", "jbig2", true, languages);
        py::gil_scoped_release unlocked;
        thread_engine(languages);
      },
      py::arg("ocr_lang"),
      "Raises AbicError when this build has no OCR or a language of ocr_lang (tesseract's codes "
      "joined by '+') has no data, naming the Debian package that holds it.");
  m.def("write_pages", &write_pages, py::arg("fd"), py::arg("pages"), py::arg("format") = "pdf",
        py::arg("pdf_images") = "jbig2", py::arg("pdfa") = false,
        "Writes pages held by code_page, in order, as one document to the open file descriptor "
        "fd: the bytes write_document writes for the same pages.");
  m.def("read_abic_row", &read_abic_row, py::arg("path"), py::arg("width"), py::arg("height"),
        py::arg("grey"),
        "The ABIC data of a manifest row's file as the abic tool reads it: a regular file alone, "
        "no more than an image of this size can need; raises AbicError naming the file.");
  abic::python::bind_manifest_plan(m);
  m.def("probe_search", &probe_search, py::arg("data"), py::arg("width") = py::none(),
        py::arg("grey") = false, py::arg("all") = false, py::arg("max_width") = py::none(),
        py::arg("max_height") = py::none(), py::arg("threads") = py::none(),
        py::arg("effort") = py::none(),
        "The sizes the data is proven the code of, best first, as (width, height, grey, proven, "
        "padding), with the search's tie, widths tried, widths in the search and whether its "
        "budget ended it; see abic.probe.");
}
