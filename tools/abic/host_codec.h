// The codec as the abic tool drives it, the same as an imaging host: images go into framework
// bitmaps, every encode goes through Codec::fltSave and the save filter, every decode is a pass of
// Codec::fltLoad and the load filter on the decode road (decoding/decode_abic.h), and `verify`
// uses the codec class's buffer operations on that same road.
#ifndef ABIC_TOOLS_HOST_CODEC_H
#define ABIC_TOOLS_HOST_CODEC_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <corvane/corvane.h>
#include "../../decoding/decode_abic.h"
#include "../../imageio/image.h"

namespace abic::tool {

using imageio::ImageFile;
using imageio::ImageHeader;
using imageio::ImageView;
using imageio::ReadInfo;
using imageio::ReadLimits;
using imageio::RowWriter;

using Corvane::Kernel::BitmapHandle;
using Corvane::Kernel::Codecs::KernelCodecsRedirects;
using Corvane::Kernel::Codecs::StreamHandle;

// The framework's file streams, with "-" standing for standard input and a FIFO read whole at
// their open (so that the filter can seek in them), and every file created going to
// `output_fd` when that is set. Counts the bytes each way, and keeps the reason of the last
// failed open.
class ToolRedirects : public KernelCodecsRedirects {
 public:
  StreamHandle Open(const char* name, int32_t mode, int32_t access, int32_t share) override;
  int64_t Seek(StreamHandle stream, int64_t offset, int32_t origin) override;
  int32_t Read(StreamHandle stream, void* buffer, int32_t count) override;
  int32_t Write(StreamHandle stream, const void* buffer, int32_t count) override;
  int32_t Close(StreamHandle stream) override;

  int output_fd = -1;  // the descriptor a created file writes to (not closed here)
  // The most bytes taken from standard input or a FIFO; the rest is left unread.
  int64_t max_read = INT64_MAX;
  // Set: every file opened for reading reads these bytes (the data already in memory).
  std::optional<std::span<const uint8_t>> preloaded;
  int64_t bytes_read = 0;
  int64_t bytes_written = 0;
  std::string write_error;  // why the last write to output_fd failed
  std::string open_error;

 private:
  static constexpr StreamHandle kStdin = 0x40000000;
  static constexpr StreamHandle kOutput = 0x40000001;
  std::vector<uint8_t> stdin_data_;
  size_t stdin_pos_ = 0;
};

// Reads an image file ("-": standard input) straight into a new bitmap of its size and depth,
// with the palette that tells the save filter which bits are black. Returns an empty string or a
// one-line reason.
std::string read_bitmap(const std::string& path, BitmapHandle& bitmap, ReadInfo& info);

// The images of a file ("-": standard input) read one at a time into new bitmaps, as read_bitmap
// reads one (see ImageFile).
class BitmapFile {
 public:
  std::string open(const std::string& path, bool regular_only = false) {
    return file_.open(path, regular_only);
  }
  bool more() { return file_.more(); }
  std::string next(BitmapHandle& bitmap, ReadInfo& info, const ReadLimits& limits = {});
  int count() const { return file_.count(); }
  std::string count_all(int& total, const ReadLimits& limits = {}) {
    return file_.count_all(total, limits);
  }

 private:
  ImageFile file_;
};

// The image in a bitmap as the writers see it.
ImageView view_of(const BitmapHandle& bitmap);

// Saves the bitmap as ABIC data to the descriptor `fd`, the output `name` (for messages), through
// Codec::fltSave. Returns an empty string or a one-line reason; `bytes` gets the length of the
// code string. The bitmap is spent: its rows are given back to the system as the filter takes
// them, and read as 0 afterwards.
std::string save_abic(BitmapHandle& bitmap, int fd, const std::string& name, int64_t& bytes);

// Reads the ABIC file `file` ("-": standard input) whole, or its first `max_read` bytes from
// standard input or a FIFO. Refuses empty data, a folder, a device (which may never end) and a
// file too large to be read whole; with `regular_only` (a manifest's rows) also a FIFO or socket,
// none of them opened for reading. Returns an empty string or a one-line reason.
std::string read_abic_data(const std::string& file, std::vector<uint8_t>& data,
                           int64_t max_read = INT64_MAX, bool regular_only = false);

// A pass of the load filter over ABIC data in memory (a decoding::DecodePass): Codec::fltLoad
// into a bitmap of the image's shape alone, each row going on as the filter hands it over, so
// that the only whole raster is the decoder's own. With `checked` the checked load, which stops at
// the first read past the data's end; without, a load that decodes on through zeros.
std::string load_pass(std::span<const uint8_t> data, const ImageHeader& header, bool checked,
                      const decoding::RowCallback& row, int32_t& status);

// The most bytes read_abic_data takes from standard input or a FIFO for an image of this size:
// its encode bound and 16 bytes (more only tells that some are left over); no limit when the size
// is not known (0) or too large for the bound.
int64_t abic_read_limit(int64_t width, int64_t height, bool grey);

// Bytes of a bi-level or grey raster at one row per (width * bits + 7) / 8 bytes: the size the
// tool compares code strings with.
uint64_t raw_raster_bytes(const ImageHeader& header);

// The ratio of raster bytes to code bytes, as every command gives it: a plain number with one
// decimal ("12.3"; empty when there are no code bytes) for manifests and JSON, and "12.3:1" ("-")
// in text.
std::string ratio_number(uint64_t raw, int64_t code);
std::string ratio_text(uint64_t raw, int64_t code);

// One file's round trip through the buffer operations.
struct VerifyResult {
  ImageHeader header;
  int64_t code_bytes = 0;
  double encode_seconds = 0;
  double decode_seconds = 0;
  bool identical = false;
  int32_t bad_row = -1;  // the first row that differs, when not identical
  int32_t bad_column = -1;
};

// Encodes the bitmap with Codec::CV_EncodeABIC and decodes the data with Codec::CV_DecodeABIC,
// both on native buffers, the decode on the decode road with its size check, and compares every
// pixel. The bitmap is left as it was. Returns an empty string or the reason it could not be
// done.
std::string verify_bitmap(BitmapHandle& bitmap, VerifyResult& result);

// Encodes a raster of rows `pitch` bytes apart (at least (width * bits + 7) / 8) with the codec
// class's buffer operation, as verify encodes: `code` gets the code string. Returns an empty
// string or the reason it could not be done.
std::string encode_rows(const uint8_t* rows, size_t pitch, const ImageHeader& header,
                        std::vector<uint8_t>& code);

}  // namespace abic::tool

#endif
