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

#include "../../decoding/decode_abic.h"
#include "../../decoding/row_sinks.h"
#include "../../decoding/size_search.h"
#include "../../imageio/image.h"
#include "../../imageio/page_resolution.h"

#include "../../archive/decode_step.h"
#include "../../archive/documents.h"
#include "module_common.h"

namespace py = pybind11;

namespace {

using abic::python::AbicFailure;
using abic::python::DataView;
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

// Refuses an image array that is not 2-D of dtype bool or uint8; true for bool.
bool image_is_bool(const py::array& image) {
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
  return is_bool;
}

// Whether the image is coded grey: as `grey` says, else grey when a value passes 1. Refuses values
// the kind cannot hold. `top` is the image's largest value.
bool grey_reading(std::optional<bool> grey, uint8_t top) {
  const bool as_grey = grey.has_value() ? *grey : top > 1;
  if (!as_grey && top > 1) {
    throw AbicFailure("a bi-level image holds only 0 (white) and 1 (black), but this one holds " +
                      std::to_string(top) + "; pass grey=True for a 4-bit grey image");
  }
  if (as_grey && top > 15) {
    throw AbicFailure("a grey image holds values 0 to 15, but this one holds " +
                      std::to_string(top) + " or more");
  }
  return as_grey;
}

// Packs the array's pixels into a raster and codes it into `block`; returns the code's length.
// Runs without the interpreter lock.
int32_t encode_pixels(const uint8_t* base, int64_t width, int64_t height, ptrdiff_t row_stride,
                      ptrdiff_t column_stride, bool as_grey, Block& block) {
  const int64_t pitch = as_grey ? grey_pitch(width) : bilevel_pitch(width);
  int32_t length = 0;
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
  return length;
}

py::bytes encode_array(const py::array& image, std::optional<bool> grey,
                       std::optional<int64_t> max_pixels) {
  const bool is_bool = image_is_bool(image);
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
  const bool as_grey = grey_reading(grey, top);
  check_size(width, height, as_grey);

  Block block;
  const int32_t length =
      encode_pixels(base, width, height, row_stride, column_stride, as_grey, block);
  return py::bytes(reinterpret_cast<const char*>(block.get()), static_cast<size_t>(length));
}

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
  abic::python::check_writable(fd, "the image");  // before anything is decoded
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

namespace abic::python {

void check_size(int64_t width, int64_t height, bool grey) {
  ::check_size(width, height, grey);
}

void check_pixels(int64_t width, int64_t height, std::optional<int64_t> max_pixels) {
  ::check_pixels(width, height, max_pixels);
}

void decode_checked_rows(const DataView& view, int32_t width, int32_t height, bool grey,
                         abic::decoding::RowSink& sink) {
  decode_rows(view.bytes(), view.length(), width, height, grey, true, sink, true, false);
}

}  // namespace abic::python

namespace {

// AbicError, a ValueError, for input that cannot be coded; a failed write is an OSError.
void register_errors(py::module_& m) {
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
}

// The default limit on the pixels of an image.
void bind_limits(py::module_& m) {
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
}

// The coding functions, and those of documents and manifests.
void bind_coders(py::module_& m) {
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
  abic::python::bind_documents(m);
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

}  // namespace

PYBIND11_MODULE(_abic, m) {
  m.doc() = "The compiled core of the abic package; use the functions of abic itself.";

  register_errors(m);
  m.attr("__version__") = abic_version();

  // Standard output belongs to the program that imports the package: the library's notice of
  // data that ran out (printed there once a process) is never printed, and unchecked decodes
  // warn instead (unchecked_warning).
  bytestring_set_warned();

  bind_limits(m);
  bind_coders(m);
}
