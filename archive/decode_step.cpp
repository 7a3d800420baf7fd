/*
 * Carries a single ABIC decode from its settings to its output. A caller's road becomes
 * DecodeSettings, which the later steps read; the image header comes from the caller or from a
 * size search over the data. The header then bounds how much is read, is checked against the
 * codec's and the pixel limits, and picks the output format. The three decode functions build the
 * same request and run the same decoder, and differ only in the sink that takes the rows.
 * Functions that return a string return a reason for failure, empty on success.
 */
#include "decode_step.h"

#include "../decoding/row_sinks.h"
#include "../decoding/size_search.h"
#include "documents.h"
#include "names.h"

namespace abic::archive {

// A `max_pixels` of 0 means none was given: the many-image roads then get kBatchMaxPixels and the
// others keep the default of DecodeSettings. A nonzero value wins on every road, so verify with
// 5000000 gets 5000000.
DecodeSettings road_settings(Road road, uint64_t max_pixels) {
  DecodeSettings settings;
  const bool many = road == Road::manifest || road == Road::file_list || road == Road::verify;
  if (max_pixels != 0) {
    settings.limits.max_pixels = max_pixels;
  } else if (many) {
    settings.limits.max_pixels = kBatchMaxPixels;
  }
  if (many) settings.search = decoding::SizeSearch::bounded;
  // Verify shares the batch limit and the bounded search, but keeps the default placement.
  if (road == Road::manifest || road == Road::file_list) {
    settings.placement = imageio::Placement::in_folder;
  }
  // Files read unattended, by workers: regular files alone, so that none can block.
  if (road != Road::one_file && road != Road::document) settings.source = AbicSource::regular;
  return settings;
}

// The pixel limit in `settings.limits` is not copied into the request; check_step_size is what
// applies it here.
decoding::DecodeRequest decode_request(const imageio::ImageHeader& header,
                                       const DecodeSettings& settings, int64_t recorded_bytes) {
  decoding::DecodeRequest request;
  request.recorded_bytes = recorded_bytes;
  request.header = header;
  request.size_check = settings.size_check;
  request.search = settings.search;
  request.prove = settings.prove;
  return request;
}

// Needs the header alone, so it can run before any data is read. The codec's own limits come
// first, and their reason is the one returned when both checks would fail.
std::string check_step_size(const imageio::ImageHeader& header, const DecodeSettings& settings) {
  if (std::string e = imageio::check_codec_size(header.width, header.height, header.kind);
      !e.empty()) {
    return e;
  }
  // The rows decoded at once each hold an image of their size, whatever their data's length.
  return imageio::check_pixel_limit(header.width, header.height, settings.limits);
}

// `header` is written only on success, and its kind comes from the size found, not from `grey`.
// The padding found is dropped.
std::string find_step_size(std::span<const uint8_t> data, int32_t width, bool grey,
                           const DecodeSettings& settings, imageio::ImageHeader& header,
                           std::string& report) {
  abic_size found;
  int32_t padding = 0;
  if (std::string e =
          decoding::find_size(data, width, grey, settings.effort, found, padding, report);
      !e.empty()) {
    return e;
  }
  header = {found.width, found.height,
            found.kind == ABIC_KIND_GREY ? imageio::PixelKind::grey4 : imageio::PixelKind::bilevel};
  return {};
}

std::string read_step_data(const std::string& file, const imageio::ImageHeader& header,
                           const DecodeSettings& settings, std::vector<uint8_t>& data) {
  const bool grey = header.kind == imageio::PixelKind::grey4;
  // A height of 0 means the size is not known yet, so no limit is set. Otherwise grey counts four
  // coded rows per image row: 1000 x 500 grey is bounded as 1000 x 2000, plus 16 bytes.
  const int64_t limit =
      header.height > 0 ? abic_read_limit(header.width, header.height, grey) : INT64_MAX;
  return read_abic_input(file, data, settings.source, limit);
}

std::string step_format(imageio::PixelKind kind, const DecodeSettings& settings,
                        imageio::OutputFormat& format) {
  // The default is set first, so that an empty `to` leaves pgm for grey4 and pbm for bilevel.
  format =
      kind == imageio::PixelKind::grey4 ? imageio::OutputFormat::pgm : imageio::OutputFormat::pbm;
  if (settings.to.empty()) return {};
  if (std::string e = imageio::output_format_named(settings.to, kind, format); !e.empty()) {
    return "--to " + settings.to + ": " + e;
  }
  return {};
}

// Works before the image's kind is known. The extension is the lower-cased name, so "PDF" gives
// "pdf"; an empty `to` succeeds with an empty extension.
std::string output_extension(const std::string& to, std::string& ext) {
  ext.clear();
  if (to.empty()) return {};
  if (lower(to) == "pdf" || text_format_named(to)) {
    ext = lower(to);
    return {};
  }
  imageio::OutputFormat format;
  // A name is refused only when neither kind accepts it; the reason shown is then the bilevel one.
  if (!imageio::output_format_named(to, imageio::PixelKind::bilevel, format).empty() &&
      !imageio::output_format_named(to, imageio::PixelKind::grey4, format).empty()) {
    return "--to " + to + ": " +
           imageio::output_format_named(to, imageio::PixelKind::bilevel, format);
  }
  ext = lower(to);
  return {};
}

std::string choose_output(imageio::PixelKind kind, const DecodeSettings& settings,
                          OutputChoice& choice) {
  DocumentFormat document;
  // The order matters: `document` has no value until document_format_named succeeds.
  choice.pdf = document_format_named(settings.to, document) && document == DocumentFormat::pdf;
  choice.text = text_format_named(settings.to);
  // `choice.format` is left unset for pdf and text, so test those two flags before using it.
  if (choice.pdf || choice.text) return {};
  return step_format(kind, settings, choice.format);
}

decoding::DecodeResult decode_to_file(std::span<const uint8_t> data,
                                      const imageio::ImageHeader& header,
                                      const DecodeSettings& settings,
                                      const decoding::DecodePass& pass, const std::string& path,
                                      imageio::OutputFormat format,
                                      const std::optional<imageio::Dpi>& dpi, int64_t& bytes,
                                      int64_t recorded_bytes) {
  // The rows go into the output's temporary file as they are decoded, without a second raster,
  // and the size is checked on that same pass; a failure leaves no file behind.
  decoding::OutputFileSink sink(path, format, settings.placement);
  if (dpi) sink.set_resolution(resolution_of(*dpi));
  const decoding::DecodeResult decoded =
      decoding::decode_abic(data, decode_request(header, settings, recorded_bytes), pass, sink);
  // -1 marks a failed decode, so it cannot be taken for an empty output.
  bytes = decoded.ok() ? sink.bytes_written() : -1;
  return decoded;
}

namespace {

// Takes the rows and drops them.
class DroppedRows : public decoding::RowSink {
 public:
  // An empty string means success, so these rows never stop a decode and its result tells of the
  // data alone.
  std::string begin(const imageio::ImageHeader&) override { return {}; }
  std::string put(const uint8_t*) override { return {}; }
  std::string finish() override { return {}; }
};

}  // namespace

decoding::DecodeResult decode_to_nothing(std::span<const uint8_t> data,
                                         const imageio::ImageHeader& header,
                                         const DecodeSettings& settings,
                                         const decoding::DecodePass& pass, int64_t recorded_bytes) {
  DroppedRows dropped;
  return decoding::decode_abic(data, decode_request(header, settings, recorded_bytes), pass,
                               dropped);
}

decoding::DecodeResult decode_to_page(std::span<const uint8_t> data,
                                      const imageio::ImageHeader& header,
                                      const DecodeSettings& settings,
                                      const decoding::DecodePass& pass, const imageio::Dpi& dpi,
                                      imageio::CodedPage& page, imageio::BilevelCoding coding,
                                      int64_t recorded_bytes, imageio::Image* raster) {
  CodedPageSink sink(dpi, coding);
  sink.keep_raster(raster);
  const decoding::DecodeResult decoded =
      decoding::decode_abic(data, decode_request(header, settings, recorded_bytes), pass, sink);
  // The page is moved out only after a full decode; on failure `page` keeps its old value, while a
  // raster asked for is emptied so that no partly filled image remains.
  if (decoded.ok()) {
    page = std::move(sink.page());
  } else if (raster != nullptr) {
    *raster = imageio::Image{};
  }
  return decoded;
}

}  // namespace abic::archive
