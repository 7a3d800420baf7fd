// Images as the abic tool reads and writes them: PBM, PGM, PPM, PAM, PNG and TIFF to and from
// the two pixel kinds the codec knows, bi-level and 4-bit grey.
//
// Rows are laid out as the codec and its host bitmaps want them: row pitch
// byte_pitch(width * bits, 4), the first row at the lowest address.
//   bi-level: 1 bit per pixel, leftmost pixel in the most significant bit, pad bits 0;
//   grey:     4 bits per pixel, even pixels in the high nibble, 0 black to 15 white, pad 0.
// A bi-level image's bits mean "black" when set, unless `zero_is_black` says the opposite (a
// 1-bit grey PNG, whose 0 is black, is kept as it is and the meaning travels with the image).
#ifndef ABIC_IMAGEIO_IMAGE_H
#define ABIC_IMAGEIO_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "colour_pair.h"

namespace abic::imageio {

enum class PixelKind { bilevel, grey4 };

// What the content of a file turned out to be.
enum class FileFormat {
  pbm_plain,
  pbm_raw,
  pgm_plain,
  pgm_raw,
  ppm_plain,
  ppm_raw,
  pam,
  png,
  tiff
};

const char* format_name(FileFormat format);

struct ImageHeader {
  int32_t width = 0;
  int32_t height = 0;
  PixelKind kind = PixelKind::bilevel;
};

int bits_per_pixel(PixelKind kind);

// Row pitch of an image of this shape: byte_pitch(width * bits, 4).
int32_t row_pitch(const ImageHeader& header);

// Checks that the codec can hold an image of this shape: width and height at least 1, and every
// size the codec computes in signed 32-bit arithmetic (the grey raster and its plane stack of
// four times the height) within range. Returns an empty string when it can, else the reason.
std::string check_codec_size(int64_t width, int64_t height, PixelKind kind);

// Pixels per unit of length, when the file said; ABIC data carries none.
struct Resolution {
  enum class Unit { none, inch, centimetre };
  Unit unit = Unit::none;  // none: no resolution known (or only an aspect ratio, when x and y set)
  double x = 0;
  double y = 0;

  bool known() const { return x > 0 && y > 0; }
};

// An image in memory, owning its rows.
struct Image {
  ImageHeader header;
  int32_t pitch = 0;
  bool zero_is_black = false;
  std::vector<uint8_t> pixels;
  Resolution resolution;

  uint8_t* row(int32_t y) { return pixels.data() + static_cast<size_t>(y) * pitch; }
  const uint8_t* row(int32_t y) const { return pixels.data() + static_cast<size_t>(y) * pitch; }
};

// A read-only view of rows held elsewhere (a host bitmap, a decoded block).
struct ImageView {
  ImageHeader header;
  int32_t pitch = 0;
  bool zero_is_black = false;
  const uint8_t* pixels = nullptr;
  Resolution resolution;

  const uint8_t* row(int32_t y) const { return pixels + static_cast<size_t>(y) * pitch; }
};

inline ImageView view_of(const Image& image) {
  ImageView view;
  view.header = image.header;
  view.pitch = image.pitch;
  view.zero_is_black = image.zero_is_black;
  view.pixels = image.pixels.data();
  view.resolution = image.resolution;
  return view;
}

// Gives the memory for the rows once the header is known: height rows of row_pitch(header)
// bytes, one after another. The reader writes every byte of it. Returning nullptr refuses the
// image (the reader then fails with "out of memory").
using RowStorage = std::function<uint8_t*(const ImageHeader& header, size_t bytes)>;

// Upper bound on the rows' bytes a reader may ask for; larger images are refused before any
// allocation. The default is what the codec can hold.
struct KindChoice;

struct ReadLimits {
  uint64_t max_raster_bytes = UINT64_MAX;
  uint64_t max_pixels = UINT64_MAX;  // width x height; --max-pixels
  // How the kind of each image is chosen (see KindChoice); automatic when null.
  const KindChoice* kind = nullptr;
};

// The reason an image of width x height is refused by the pixel limit, or an empty string.
std::string check_pixel_limit(int64_t width, int64_t height, const ReadLimits& limits);

struct ReadInfo {
  ImageHeader header;
  FileFormat format = FileFormat::pbm_raw;
  bool zero_is_black = false;
  Resolution resolution;
  // The input had more than 16 grey levels, or colour, and was brought down to 16 grey levels.
  bool reduced = false;
  int levels = 0;  // when reduced: the grey levels of the input, 0 for colour
  // A grey image whose every pixel was exactly black or exactly white in the file (of a grey,
  // palette or colour container): it is a bi-level page in a larger container.
  bool two_level = false;
  // The colours of a grey page's pixels as the file held them, up to two.
  ColourPair colours;
  // The grey image was made bi-level: because it was two-level, because it held exactly two
  // colours (`two_colours`: then `reduced` is set too), or by the threshold asked for (then
  // `reduced` is set too, and `threshold_percent` is the threshold).
  bool made_bilevel = false;
  bool two_colours = false;
  int threshold_percent = 0;
  bool colour = false;  // when made bi-level by the threshold: the input was in colour
  // The bi-level image was made grey, as asked.
  bool made_grey = false;
  // The TIFF Orientation applied to the stored rows (2 to 8), or 1 when they were upright.
  int orientation = 1;
};

// How the kind of an image read is chosen: as the file holds it (a grey image whose pixels are
// all exactly black or white becomes bi-level), always bi-level (grey pixels darker than
// `threshold_percent` of white are black), or always grey.
struct KindChoice {
  enum class Mode { automatic, bilevel, grey };
  Mode mode = Mode::automatic;
  int threshold_percent = 50;
};

// The header of a raster of `header`'s shape once turned by TIFF orientation `orientation`
// (1 to 8): width and height swap for 5 to 8.
ImageHeader oriented_header(const ImageHeader& header, int orientation);
// Writes to `out` (oriented_header's shape, row_pitch's pitch) the raster `in` turned upright as
// TIFF orientation `orientation` says its rows and columns are stored.
void orient_raster(const uint8_t* in, const ImageHeader& header, int orientation, uint8_t* out);

class ByteSource;

// Reads one image from `source`, recognised by its content: the first, when the file holds several
// (a PNM stream, a multi-page TIFF; see ImageFile for all of them). On success fills `info` and
// returns an empty string; on failure returns a one-line reason and leaves the storage's content
// open.
std::string read_image(ByteSource& source, const RowStorage& storage, ReadInfo& info,
                       const ReadLimits& limits = {});

// Conveniences that read into an Image.
std::string read_image(const uint8_t* data, size_t size, Image& image,
                       const ReadLimits& limits = {});
std::string read_image_file(const std::string& path, Image& image, const ReadLimits& limits = {});

// Every image of a file, read one after another: the images of a PNM stream (PBM, PGM and PPM
// images back to back), the pages of a TIFF, or the one image of a PNG. Each next() asks the
// storage for that image's rows, so only one image is held at a time.
class ImageFile {
 public:
  ImageFile();
  ~ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Opens a file ("-": standard input) or bytes in memory, which must outlive the reader. Returns
  // an empty string or the reason. With `regular_only` (a batch's files) anything but a regular
  // file is refused without being opened for reading (see open_regular_input).
  std::string open(const std::string& path, bool regular_only = false);
  void open(const uint8_t* data, size_t size);

  // Reads the next image. Returns an empty string or a one-line reason; a reason about any image
  // but the only one starts with "image N: ". Call only while more() is true.
  std::string next(const RowStorage& storage, ReadInfo& info, const ReadLimits& limits = {});
  // True until every image has been read (and before the first). Bytes after an image that are
  // not white space count as a further image, which next() then reads or refuses.
  bool more();
  // Images read so far.
  int count() const;
  // Reads through the images not yet read, each into a scratch buffer, and gives the number of
  // images in the whole file. Returns an empty string or the reason a later image is bad.
  std::string count_all(int& total, const ReadLimits& limits = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Output formats, chosen by a file name's extension or by name.
enum class OutputFormat { pbm, pgm, png, tiff };

// The format for a file name by its extension, .pbm, .pgm, .pnm, .png, .tif or .tiff in any case;
// "-" (standard output) and .pnm get PBM for a bi-level and PGM for a grey image. Returns an empty
// string, or the reason why the name does not fit: an unknown extension, or .pbm for a grey image.
std::string output_format_for(const std::string& path, PixelKind kind, OutputFormat& format);

// The format of a name as given to `--to`: pbm, pgm, png, tif or tiff. Returns an empty string or
// the reason (an unknown name, or pbm for a grey image).
std::string output_format_named(const std::string& name, PixelKind kind, OutputFormat& format);

// True when the name's extension is one of the output formats' (see output_format_for).
bool has_output_extension(const std::string& path);

const char* output_format_name(OutputFormat format);

class ByteSink;

// Writes the image in `format`: PBM P4 (bi-level only), PGM P5 with maxval 15 (grey only), PNG
// 1-bit grey or 4-bit grey, TIFF bi-level as CCITT Group 4 (min-is-white, one strip) or grey as
// 4-bit min-is-black with Deflate, with the image's resolution when it has one. Returns an empty
// string or a one-line reason.
std::string write_image(ByteSink& sink, const ImageView& image, OutputFormat format);

// The same bytes as write_image, given a row at a time, so that an image can go out as it is
// made without being held whole: begin() with the image's shape (header, zero_is_black and
// resolution; its pixels are not read), put() for each row from the top (the row need stay valid
// only during the call), then finish(), which flushes the sink. Each returns an empty string or a
// one-line reason, after which the writer is done with.
class RowWriter {
 public:
  RowWriter();
  ~RowWriter();
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;

  std::string begin(ByteSink& sink, const ImageView& shape, OutputFormat format);
  std::string put(const uint8_t* row);
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace abic::imageio

#endif
