// The one decode road: ABIC data at a size, a decoder's pass over it, the size check of that same
// pass, and the rows handed to a sink. The abic tool (a single file, the rows of a
// manifest, verify's round trip) and the Python module (decode, decode_image and the writes of
// abic.distributed) all decode through decode_abic, so each accepts and refuses the same data
// with the same words; only the decoder that makes the rows differs (the tool drives the codec
// class as an imaging host does, the Python module the raw entry points).
#ifndef ABIC_DECODING_DECODE_ABIC_H
#define ABIC_DECODING_DECODE_ABIC_H

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "../imageio/image.h"
#include "size_check.h"

namespace abic::decoding {

using imageio::ImageHeader;
using imageio::PixelKind;

// The sentence of a decode that failed for memory, which a face may raise as its own kind of
// failure.
inline constexpr const char* kOutOfMemory = "out of memory";

// Where the rows of a decode go. begin() comes before the decoder's pass, put() gets each row
// from the top ((width * bits + 7) / 8 bytes that count, valid during the call), and finish()
// comes once the data has been judged to be the image; a sink that is not finished keeps nothing.
// Each returns an empty string or the reason the rows cannot be kept, which ends the decode.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual std::string begin(const ImageHeader& header) = 0;
  virtual std::string put(const uint8_t* row) = 0;
  virtual std::string finish() = 0;
};

// A row from a decoder; false stops the decoder (the sink failed).
using RowCallback = std::function<bool(const uint8_t* row)>;

// One pass of a decoder over `data` as an image of `header`'s size and kind, each row to `row`
// from the top. With `checked` the pass may stop at the first read past the data's end (its rows
// are then incomplete); without, it decodes every row, reading zeros past the end. `status` gets
// the decode's checked status (abic_last_decode_status): how the data ended. Returns an empty
// string, also when the data ended early, or the reason the decoder itself failed.
using DecodePass =
    std::function<std::string(std::span<const uint8_t> data, const ImageHeader& header,
                              bool checked, const RowCallback& row, int32_t& status)>;

// The library's decoder: the raw entry points CV_DecodeABICChecked (checked) and CV_DecodeABIC,
// the whole raster decoded before its first row is handed over. A DecodePass.
std::string library_pass(std::span<const uint8_t> data, const ImageHeader& header, bool checked,
                         const RowCallback& row, int32_t& status);

struct DecodeRequest {
  ImageHeader header;      // the size and kind, given or found (see find_size)
  bool size_check = true;  // false: decode whatever the data holds (damaged data)
  SizeSearch search = SizeSearch::near;
  bool prove = false;  // also prove the size by re-encoding (--verify-size)
  // The data's length as a manifest records it (its `bytes`), -1 when not known: data of that
  // length that does not fit is damaged, not cut (check_decoded_size).
  int64_t recorded_bytes = -1;
};

struct DecodeResult {
  enum class Fault {
    none,     // the image went to the sink
    refused,  // the size check refused the data: it is not the code string of the image
    decoder,  // the decoder failed (kOutOfMemory, or arguments it refused)
    sink,     // the sink could not keep the rows
  };
  Fault fault = Fault::none;
  std::string error;   // when failed, one sentence
  std::string reason;  // a refusal's words after its opening ones (SizeVerdict::reason)
  SizeFault size_fault = SizeFault::none;  // a refusal's cause: cut, damaged or another size
  // When the image went out without the size check: kUncheckedNotice when the data does not fit
  // the size exactly, else empty.
  std::string notice;
  int32_t status = 0;   // the checked status of the pass
  int32_t padding = 0;  // zero bytes after the code string (then the notice names them)

  bool ok() const { return fault == Fault::none; }
};

// The notice of a decode without the check whose data does not fit the size exactly.
inline constexpr const char* kUncheckedNotice =
    "notice: the data does not fit this size exactly; decoded as it is";

// Decodes `data` with `pass` into `sink`, in one pass. With the size check the pass is checked
// and its status judged (check_decoded_size, as far as request.search looks): data that does not
// fit the size is refused, and the sink is not finished. Without it the pass decodes every row
// and the data is taken as it is.
DecodeResult decode_abic(std::span<const uint8_t> data, const DecodeRequest& request,
                         const DecodePass& pass, RowSink& sink);

}  // namespace abic::decoding

#endif
