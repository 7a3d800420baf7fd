/*
 * Turns ABIC data into image rows and lets a sink keep them only once the data has passed the
 * requested checks. decode_abic begins the sink, runs the given pass with a callback that forwards
 * rows to it, judges the pass's status, then finishes the sink. library_pass is one such pass: it
 * decodes a whole raster into memory and feeds it row by row. Failures return early, before
 * finish().
 */
#include "decode_abic.h"

#include <abic/common.h>
#include <abic/raw.h>

#include <climits>

namespace abic::decoding {

namespace {

// A block from the raw entry points, released on every way out.
struct Block {
  // Filled in through its address by the decode call; the row pointers handed out point into it,
  // so they die with it.
  uint8_t* p = nullptr;
  ~Block() { abic_free(p); }
};

abic_size size_of(const ImageHeader& header) {
  return {header.width, header.height,
          header.kind == PixelKind::grey4 ? ABIC_KIND_GREY : ABIC_KIND_BILEVEL};
}

DecodeResult failed(DecodeResult::Fault fault, std::string error, std::string reason = {}) {
  DecodeResult r;
  r.fault = fault;
  r.error = std::move(error);
  r.reason = std::move(reason);
  return r;
}

}  // namespace

std::string library_pass(std::span<const uint8_t> data, const ImageHeader& header, bool checked,
                         const RowCallback& row, int32_t& status) {
  // Must come before the cast below, since the entry points take the length as int32_t.
  if (data.size() > INT32_MAX) return "the data holds more than 2147483647 bytes";
  const bool grey = header.kind == PixelKind::grey4;
  const auto length = static_cast<int32_t>(data.size());
  Block block;
  const int32_t rc = checked ? CV_DecodeABICChecked(data.data(), length, &block.p, 1, header.width,
                                                    header.height, grey ? 0 : 1)
                             : CV_DecodeABIC(data.data(), length, &block.p, 1, header.width,
                                             header.height, grey ? 0 : 1);
  // Stored ahead of the returns below, so the caller's status is set even when the decoder fails.
  status = abic_last_decode_status();
  if (rc == -1) return kOutOfMemory;
  // The checked decode stopped where the data ran out: no rows, and the status says why.
  if (rc == 0 && checked && status == ABIC_ERR_TRUNCATED) return {};
  if (rc != 1) return "the decoder failed on a " + size_text(size_of(header)) + " image";
  // Rows are padded to whole bytes: 10 bilevel pixels give (10 + 7) / 8 = 2 bytes, 3 grey pixels
  // (12 + 7) / 8 = 2. Widening first keeps width * 4 from overflowing 32 bits.
  const size_t pitch = (static_cast<size_t>(header.width) * (grey ? 4 : 1) + 7) / 8;
  for (int32_t y = 0; y < header.height; ++y) {
    // A stop by the sink still returns an empty string; decode_abic learns of it from its own
    // sink_error.
    if (!row(block.p + pitch * static_cast<size_t>(y))) break;
  }
  return {};
}

DecodeResult decode_abic(std::span<const uint8_t> data, const DecodeRequest& request,
                         const DecodePass& pass, RowSink& sink) {
  const ImageHeader& header = request.header;
  if (std::string e = sink.begin(header); !e.empty()) return failed(DecodeResult::Fault::sink, e);
  std::string sink_error;
  const RowCallback to_sink = [&](const uint8_t* row) {
    sink_error = sink.put(row);
    return sink_error.empty();
  };
  DecodeResult result;
  const std::string e = pass(data, header, request.size_check, to_sink, result.status);
  // Tested before the pass's own error, so a sink failure is reported as such whatever the pass
  // returned after being stopped.
  if (!sink_error.empty()) return failed(DecodeResult::Fault::sink, sink_error);
  if (!e.empty()) return failed(DecodeResult::Fault::decoder, e);
  if (!request.size_check) {
    if (result.status != 0) result.notice = kUncheckedNotice;
  } else {
    // The check of the pass's own status: one decode, and a few more only for data refused.
    const SizeVerdict verdict =
        check_decoded_size(data, header.width, header.height, header.kind == PixelKind::grey4,
                           result.status, request.search, request.prove, request.recorded_bytes);
    if (!verdict.fits) {
      DecodeResult refusal = failed(DecodeResult::Fault::refused, verdict.message, verdict.reason);
      // failed() starts from a fresh result, so the status has to be carried over.
      refusal.status = result.status;
      refusal.size_fault = verdict.fault;
      return refusal;
    }
    result.notice = verdict.notice;
    result.padding = verdict.padding;
  }
  if (std::string f = sink.finish(); !f.empty()) return failed(DecodeResult::Fault::sink, f);
  return result;
}

}  // namespace abic::decoding
