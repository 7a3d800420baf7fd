/*
 * Turns the commands' parsed options into archive decode settings and wraps the size search with
 * the messages the tool prints. Both settings functions start from archive::road_settings, which
 * takes the road and the pixel limit, and then lay the options over it. The finished settings are
 * passed to find_and_say_size for the search and to decode_notice for its marking. The search
 * functions return an empty string on success and the reason otherwise, whereas
 * output_extension_of throws UsageError.
 */
#include "options.h"

#include <cstdio>

#include "../../decoding/size_search.h"
#include "../../imageio/output_file.h"
#include "commands.h"

namespace abic::tool {

archive::DecodeSettings decode_settings(const DecodeOptions& options, archive::Road road) {
  // The road's settings must come first, because the assignments below override them.
  archive::DecodeSettings settings = archive::road_settings(road, options.max_pixels);
  settings.size_check = options.size_check;
  settings.prove = options.verify_size;
  settings.effort = options.effort;
  settings.to = options.to;
  settings.dpi = options.dpi;
  settings.ocr = options.ocr;
  settings.ocr_lang = options.ocr_lang;
  return settings;
}

archive::DecodeSettings verify_settings(const ManifestVerifyOptions& options) {
  archive::DecodeSettings settings =
      archive::road_settings(archive::Road::verify, options.max_pixels);
  settings.prove = options.verify_size;
  return settings;
}

std::string decode_notice(const decoding::DecodeResult& decoded,
                          const archive::DecodeSettings& settings) {
  // An empty notice stays empty, so the option's mark never appears alone.
  if (decoded.notice.empty() || settings.size_check) return decoded.notice;
  return decoded.notice + " (--no-size-check)";
}

std::string find_and_say_size(const std::string& file, std::span<const uint8_t> data, int32_t width,
                              bool grey, const archive::DecodeSettings& settings, bool quiet,
                              imageio::ImageHeader& header, std::string* said) {
  std::string report;
  if (std::string e = archive::find_step_size(data, width, grey, settings, header, report);
      !e.empty()) {
    return e;
  }
  // `quiet` drops only the line; the search has already run and filled `header`.
  if (quiet) return {};
  const std::string line = "abic: " + imageio::input_name(file) + ": " + report + "\n";
  if (said != nullptr) {
    *said += line;
  } else {
    std::fputs(line.c_str(), stderr);
  }
  return {};
}

// Searches with the fixed effort 1.0 and discards the padding it finds. `*tie` is cleared before
// the search, so it is set on failure too.
std::string find_proven_size(std::span<const uint8_t> data, int32_t width, bool grey,
                             abic_size& found, std::string& report, bool* tie) {
  // A tie is refused by the search itself, with the sizes listed.
  if (tie != nullptr) *tie = false;
  int32_t padding = 0;
  return decoding::find_size(data, width, grey, 1.0, found, padding, report);
}

std::string output_extension_of(const std::string& to) {
  std::string ext;
  if (std::string e = archive::output_extension(to, ext); !e.empty()) throw UsageError(e);
  return ext;
}

}  // namespace abic::tool
