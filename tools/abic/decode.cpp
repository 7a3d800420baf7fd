// abic decode of one file, and the roads a decode takes.
#include "commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include <abic/abic.h>

#include "../../archive/manifest.h"
#include "../../archive/worker_pool.h"
#include "../../decoding/decode_abic.h"
#include "../../decoding/row_sinks.h"
#include "../../imageio/byte_io.h"
#include "../../imageio/image.h"
#include "../../imageio/output_file.h"
#include "documents.h"
#include "host_codec.h"
#include "json.h"
#include "progress.h"
#include "reports.h"

namespace abic::tool {

using namespace abic::archive;

using namespace abic::imageio;

namespace {

// Finds the size of `data` when the options leave it open (no size, or a width alone) and says
// on standard error which one is used. Returns an empty string or why no size can be used.
std::string choose_size(const std::vector<uint8_t>& data, const DecodeSettings& settings,
                        DecodeOptions& options) {
  if (options.height > 0) return {};
  ImageHeader found;
  if (std::string e = find_and_say_size(options.input, data, static_cast<int32_t>(options.width),
                                        options.grey, settings, options.quiet, found);
      !e.empty()) {
    return e;
  }
  options.width = found.width;
  options.height = found.height;
  options.grey = found.kind == PixelKind::grey4;
  return {};
}

// The usage mistakes of a single-file decode that the parser cannot see.
void check_decode_usage(const DecodeOptions& options) {
  if (options.output == "-" && options.json) {
    throw UsageError("--json writes its lines to standard output: name OUT");
  }
  if (options.height > 0 && options.width == 0) {
    throw UsageError("--height alone is not enough: give --width too, or neither to find both");
  }
}

// The format of the decoded image: --to, else by OUT's name. Throws UsageError for a format
// that does not fit the image's kind or OUT's name, and for image data meant for a terminal.
OutputFormat decode_format(const DecodeOptions& options, PixelKind kind) {
  OutputFormat format;
  if (!options.to.empty()) {
    if (std::string e = output_format_named(options.to, kind, format); !e.empty()) {
      throw UsageError("--to " + options.to + ": " + e);
    }
    // A name that says another format would mislead whoever opens the file.
    OutputFormat named;
    if (options.output != "-" && has_output_extension(options.output) &&
        output_format_for(options.output, kind, named).empty() && named != format) {
      throw UsageError(options.output + " is named as " + output_format_name(named) +
                       " but --to asks for " + output_format_name(format));
    }
  } else if (std::string e = output_format_for(options.output, kind, format); !e.empty()) {
    // A device, a FIFO or a descriptor's link gets what standard output gets.
    if (!written_in_place(options.output)) throw UsageError(e);
    output_format_for("-", kind, format);
  }
  if (options.output == "-" && isatty(1)) {
    throw UsageError("not writing image data to a terminal; redirect standard output");
  }
  if (same_file(options.input, options.output)) throw UsageError("IN and OUT are the same file");
  return format;
}

// The --json line of a decoded file.
// "padding" when the data had zero bytes after its image.
JsonObject decode_json(const DecodeOptions& options, int64_t bytes_out, double seconds,
                       const PageDpi* dpi, int32_t padding) {
  JsonObject line;
  line.add("file", input_label(options.input)).add("output", output_label(options.output));
  line.add("width", options.width)
      .add("height", options.height)
      .add("kind", manifest_kind(options.grey));
  if (dpi != nullptr) add_dpi_json(line, *dpi);
  struct stat st;
  if (options.input != "-" && ::stat(options.input.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    line.add("bytes_in", static_cast<int64_t>(st.st_size));
  }
  if (bytes_out >= 0) line.add("bytes_out", bytes_out);
  if (padding > 0) line.add("padding", static_cast<int64_t>(padding));
  line.add("seconds", seconds).add("status", "ok").add("message", "");
  return line;
}

// Reads the one file's data whole and settles its size: the size given, held to the pixel limit
// before any data is read, or the one found from the data (said on standard error). Returns an
// empty string or the reason.
std::string read_sized_data(DecodeOptions& options, const DecodeSettings& settings,
                            std::vector<uint8_t>& data) {
  // A size given is held to the pixel limit before any data is read; a size found, after.
  const bool sized = options.width > 0 && options.height > 0;
  if (sized) {
    if (std::string e = check_pixel_limit(options.width, options.height, settings.limits);
        !e.empty()) {
      return e;
    }
  }
  // The data is read whole first: a size left open is found from it, and the decode is checked
  // against it. With the size given, standard input and FIFOs are read no further than the load
  // filter reads a file.
  // A size past the codec's is refused below; its data is read without a bound.
  const bool bounded = sized && options.width <= INT32_MAX && options.height <= INT32_MAX;
  const ImageHeader known{bounded ? static_cast<int32_t>(options.width) : 0,
                          bounded ? static_cast<int32_t>(options.height) : 0,
                          options.grey ? PixelKind::grey4 : PixelKind::bilevel};
  if (std::string e = read_step_data(options.input, known, settings, data); !e.empty()) {
    return e;
  }
  return choose_size(data, settings, options);
}

// Decodes the one file of a decode without --manifest.
int decode_file(const DecodeOptions& given) {
  DecodeOptions options = given;
  const auto start = std::chrono::steady_clock::now();
  JsonLines json(1);
  const auto failure = [&](const std::string& subject, const std::string& e) {
    fail_line(subject, e);
    if (options.json) {
      const ImageHeader known{static_cast<int32_t>(std::min<int64_t>(options.width, INT32_MAX)),
                              static_cast<int32_t>(std::min<int64_t>(options.height, INT32_MAX)),
                              options.grey ? PixelKind::grey4 : PixelKind::bilevel};
      json.write(failure_json(options.input, subject.empty() ? e : subject + ": " + e,
                              seconds_since(start), options.output, known));
    }
    return 1;
  };
  const DecodeSettings settings = decode_settings(options, Road::one_file);
  const bool sized = options.width > 0 && options.height > 0;
  std::vector<uint8_t> data;
  if (std::string e = read_sized_data(options, settings, data); !e.empty()) {
    return failure(input_name(options.input), e);
  }
  const PixelKind kind = options.grey ? PixelKind::grey4 : PixelKind::bilevel;
  if (std::string e = check_codec_size(options.width, options.height, kind); !e.empty()) {
    throw UsageError("--width " + std::to_string(options.width) + " --height " +
                     std::to_string(options.height) + ": " + e);
  }
  const OutputFormat format = decode_format(options, kind);
  if (!sized) {
    if (std::string e = check_pixel_limit(options.width, options.height, settings.limits);
        !e.empty()) {
      return failure(input_name(options.input), e);
    }
  }
  const ImageHeader header{static_cast<int32_t>(options.width),
                           static_cast<int32_t>(options.height), kind};
  // A TIFF carries the page's resolution (--dpi, else the resolution rule's), a PNG the one given.
  const PageDpi dpi = page_dpi(header.width, header.height, std::nullopt, options.dpi);
  int64_t bytes_out = -1;
  const decoding::DecodeResult decoded = decode_to_file(
      data, header, settings, load_pass, options.output, format,
      carries_resolution(format, dpi) ? std::optional<Dpi>(dpi.dpi) : std::nullopt, bytes_out);
  switch (decoded.fault) {
    case decoding::DecodeResult::Fault::none:
      break;
    case decoding::DecodeResult::Fault::refused:
      return failure(input_name(options.input), decoded.error + " Nothing was written.");
    case decoding::DecodeResult::Fault::decoder:
      return failure(input_name(options.input), decoded.error);
    case decoding::DecodeResult::Fault::sink:
      return failure("", decoded.error);
  }
  if (const std::string notice = decode_notice(decoded, settings);
      !notice.empty() && !options.quiet) {
    fail_line(input_name(options.input), notice);
  }
  if (options.json) {
    if (std::string e = json.write(decode_json(options, bytes_out, seconds_since(start),
                                               carries_resolution(format, dpi) ? &dpi : nullptr,
                                               decoded.padding));
        !e.empty()) {
      fail_line("", e);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int run_decode(const DecodeOptions& options) {
  if (!options.manifest.empty()) return run_manifest_decode(options);
  if (!options.document.empty() || options.ocr || decodes_to_pdf(options)) {
    return run_document_decode(options);
  }
  check_decode_usage(options);
  return with_json_line(options.input, options.json, [&] { return decode_file(options); });
}
}  // namespace abic::tool
