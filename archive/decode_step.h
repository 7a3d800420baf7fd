// The one decode step of every road through an archive (one file, a manifest's rows, a list of
// files, a document's pages, verify's check): one settings value carries every option that bears
// on a decode, so that no road can drop one, and each road turns it into the decode road's
// request in the same place.
#ifndef ABIC_ARCHIVE_DECODE_STEP_H
#define ABIC_ARCHIVE_DECODE_STEP_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "../decoding/decode_abic.h"
#include "../imageio/coded_page.h"
#include "../imageio/image.h"
#include "../imageio/output_file.h"
#include "../imageio/page_resolution.h"
#include "abic_input.h"

namespace abic::archive {

struct DecodeSettings {
  bool size_check = true;  // false: decode whatever the data holds (--no-size-check)
  bool prove = false;      // also prove the size by encoding the image again (--verify-size)
  // How far a refusal looks for the size the data does fit: a road through many rows looks
  // within a bound, one file further.
  decoding::SizeSearch search = decoding::SizeSearch::near;
  // The size search's work budget times this, for data whose size is found (--effort).
  double effort = 1.0;
  // Where an output may be written: a road through many rows writes files of its output folder
  // alone, never through a link, FIFO or device found under an output's name.
  imageio::Placement placement = imageio::Placement::follow;
  imageio::ReadLimits limits;  // the pixel limit (--max-pixels, or a batch's own)
  AbicSource source = AbicSource::named;
  std::string to;                   // --to: the output format by name; "" by the image's kind
  std::optional<imageio::Dpi> dpi;  // --dpi: the resolution of pages that carry none of their own
  // --ocr: the pages of PDF outputs are recognised (in the languages `ocr_lang`, tesseract's
  // codes) and carry their text as an invisible layer.
  bool ocr = false;
  std::string ocr_lang;
};

// The roads through an archive, each with the settings of its own that do not come from options.
enum class Road {
  one_file,   // a file named on the command line (or standard input), written where it is named
  manifest,   // the rows of a manifest, written into an output folder
  file_list,  // files named on the command line, each written into an output folder
  document,   // files as the pages of one document
  verify,     // the rows of a manifest checked, nothing written
};

// The pixel limit of roads through many files when none is given: 2^28 pixels, a 16384 x 16384
// image (32 MiB of bi-level raster, 128 MiB of grey), so that the rows decoded at once stay
// within memory. One file, or one document, has no limit but the codec's unless one is given.
inline constexpr uint64_t kBatchMaxPixels = uint64_t{1} << 28;

// The settings of `road` with the pixel limit `max_pixels` (0: the road's own): the rows of a
// manifest and the files of a list are files of the output folder (never written through a link
// found there) and look for a refused row's size within a bound; the rows and files of every road
// through many files are read from regular files alone. The size check is on.
DecodeSettings road_settings(Road road, uint64_t max_pixels);

// The decode road's request for an image of `header`'s size and kind under `settings`;
// `recorded_bytes` is the data's length as a manifest row records it (-1: not known), which tells
// damaged data from cut data.
decoding::DecodeRequest decode_request(const imageio::ImageHeader& header,
                                       const DecodeSettings& settings, int64_t recorded_bytes = -1);

// Why an image of this size cannot be decoded under `settings` (the codec's bounds, then the
// pixel limit), or "".
std::string check_step_size(const imageio::ImageHeader& header, const DecodeSettings& settings);

// The size of `data` found from the data alone when none is given (a width alone, or grey, when
// given), within settings.effort's budget, as every road that finds sizes finds it: an empty
// string with `header` set and `report` saying which size it is ("size found: 1728 x 2376
// bi-level ..."), or why no size can be used.
std::string find_step_size(std::span<const uint8_t> data, int32_t width, bool grey,
                           const DecodeSettings& settings, imageio::ImageHeader& header,
                           std::string& report);

// Reads the ABIC data of `file` for an image of `header`'s size (a height of 0: not known yet) as
// `settings.source` allows, no further than such an image's data can reach. Returns an empty
// string or the reason.
std::string read_step_data(const std::string& file, const imageio::ImageHeader& header,
                           const DecodeSettings& settings, std::vector<uint8_t>& data);

// The extension (lower case) of the outputs --to names for a road through many files: "pdf", an
// image format's, "txt" for the recognised text, or "" for PBM and PGM by each image's kind.
// Returns an empty string or the reason, which starts with the --to given.
std::string output_extension(const std::string& to, std::string& ext);

// Where a decode's rows go: one image file of `format`, or a PDF of one page.
struct OutputChoice {
  bool pdf = false;
  bool text = false;  // the page's recognised text
  imageio::OutputFormat format = imageio::OutputFormat::pbm;
};

// The output of an image of this kind under settings.to: a PDF for "pdf", the recognised text
// for "txt", else step_format's.
// Returns an empty string or the reason.
std::string choose_output(imageio::PixelKind kind, const DecodeSettings& settings,
                          OutputChoice& choice);

// The image format a decode of this kind writes: settings.to's, else PBM or PGM. Returns an
// empty string or the reason, which starts with the --to given.
std::string step_format(imageio::PixelKind kind, const DecodeSettings& settings,
                        imageio::OutputFormat& format);

// Decodes `data` with `pass` into the image file `path` of `format`,
// placed as settings.placement says; nothing is left there when it fails. The file carries `dpi`
// when given and its format holds one (see carries_resolution). `bytes` gets the size of the file
// written.
decoding::DecodeResult decode_to_file(std::span<const uint8_t> data,
                                      const imageio::ImageHeader& header,
                                      const DecodeSettings& settings,
                                      const decoding::DecodePass& pass, const std::string& path,
                                      imageio::OutputFormat format,
                                      const std::optional<imageio::Dpi>& dpi, int64_t& bytes,
                                      int64_t recorded_bytes = -1);

// Decodes `data` with `pass` under `settings` and drops the rows: a check that the data is an
// image of `header`'s size (proven with settings.prove), writing nothing.
decoding::DecodeResult decode_to_nothing(std::span<const uint8_t> data,
                                         const imageio::ImageHeader& header,
                                         const DecodeSettings& settings,
                                         const decoding::DecodePass& pass,
                                         int64_t recorded_bytes = -1);

// Decodes `data` with `pass` into `page`, a document's page held coded at `dpi`, a bi-level one
// as `coding` says (JBIG2 only for a PDF). With `raster`, the decoded raster is kept there too
// (for recognising the page's text); it is emptied when the decode fails.
decoding::DecodeResult decode_to_page(
    std::span<const uint8_t> data, const imageio::ImageHeader& header,
    const DecodeSettings& settings, const decoding::DecodePass& pass, const imageio::Dpi& dpi,
    imageio::CodedPage& page, imageio::BilevelCoding coding = imageio::BilevelCoding::group4,
    int64_t recorded_bytes = -1, imageio::Image* raster = nullptr);

}  // namespace abic::archive

#endif
