#include "probe.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <abic/common.h>

#include "../../imageio/output_file.h"
#include "codec_road.h"
#include "commands.h"
#include "json.h"
#include "size_check.h"

namespace abic::tool {

using namespace abic::imageio;

namespace {

const char* kind_name(int32_t kind) {
  return kind == ABIC_KIND_GREY ? "grey" : "bi-level";
}

bool name_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string decode_command_for(const std::string& program, const std::string& file,
                               const abic_size& size) {
  const bool grey = size.kind == ABIC_KIND_GREY;
  const std::string out =
      file == "-" ? std::string("-") : fresh_restore_name(file, grey, file, name_exists);
  return shell_quote(program) + " decode --width " + std::to_string(size.width) + " --height " +
         std::to_string(size.height) + (grey ? " --grey " : " ") + shell_quote(file) + " " +
         shell_quote(out);
}

std::string json_size(const abic_size& s) {
  return "{\"width\": " + std::to_string(s.width) + ", \"height\": " + std::to_string(s.height) +
         ", \"kind\": " + json_quote(kind_name(s.kind)) + "}";
}

// Reads the decimal number at data[i] after whitespace and comments, as a PNM header has them.
bool pnm_number(const std::vector<uint8_t>& data, size_t& i, uint64_t& value) {
  for (;;) {
    while (i < data.size() && std::isspace(data[i])) ++i;
    if (i >= data.size() || data[i] != '#') break;
    while (i < data.size() && data[i] != '\n') ++i;
  }
  if (i >= data.size() || !std::isdigit(data[i])) return false;
  value = 0;
  while (i < data.size() && std::isdigit(data[i])) {
    value = value * 10 + static_cast<uint64_t>(data[i] - '0');
    if (value > (uint64_t{1} << 32)) return false;
    ++i;
  }
  return true;
}

}  // namespace

std::string image_file_kind(const std::vector<uint8_t>& data) {
  static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (data.size() >= 8 && std::equal(png, png + 8, data.begin())) return "PNG";
  if (data.size() >= 8 && ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                           (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42))) {
    return "TIFF";
  }
  // A binary PNM header whose raster the file holds in full.
  if (data.size() < 8 || data[0] != 'P' || data[1] < '4' || data[1] > '6') return {};
  size_t i = 2;
  uint64_t width = 0, height = 0, maxval = 1;
  if (!pnm_number(data, i, width) || !pnm_number(data, i, height)) return {};
  if (data[1] != '4' && !pnm_number(data, i, maxval)) return {};
  if (i >= data.size() || !std::isspace(data[i]) || width == 0 || height == 0 || maxval == 0 ||
      maxval > 65535) {
    return {};
  }
  const uint64_t sample = maxval > 255 ? 2 : 1;
  const uint64_t row = data[1] == '4'   ? (width + 7) / 8
                       : data[1] == '5' ? width * sample
                                        : 3 * width * sample;
  if (data.size() - i - 1 < row * height) return {};
  return data[1] == '4' ? "PBM" : data[1] == '5' ? "PGM" : "PPM";
}

std::string image_file_refusal(const std::vector<uint8_t>& data) {
  const std::string kind = image_file_kind(data);
  if (kind.empty()) return {};
  return "this is a " + kind +
         " image, not ABIC data: encode it with 'abic encode' (give --width to search it anyway)";
}

std::string search_text(int32_t width, bool grey, int32_t max_width, int32_t max_height) {
  std::string text =
      width > 0 ? "width " + std::to_string(width) : "widths 1 to " + std::to_string(max_width);
  return text + ", up to " + std::to_string(max_height) + (grey ? " grey rows" : " rows");
}

std::string probe_sizes(const std::vector<uint8_t>& data, int32_t width, bool grey,
                        int32_t max_width, int32_t max_height, bool all,
                        std::vector<abic_size>& sizes) {
  const uint32_t flags = (all ? ABIC_PROBE_ALL : 0u) | (grey ? ABIC_PROBE_GREY : 0u);
  sizes.assign(16, abic_size{});
  for (;;) {
    int32_t count = 0;
    const int32_t rc =
        abic_probe(data.data(), static_cast<int32_t>(data.size()), width, max_width, max_height,
                   flags, 0, sizes.data(), static_cast<int32_t>(sizes.size()), &count);
    if (rc == ABIC_ERR_NO_MEMORY) return "out of memory for the size search";
    if (rc != 0) return "the size search refused its arguments";
    if (static_cast<size_t>(count) <= sizes.size()) {
      sizes.resize(static_cast<size_t>(count));
      return {};
    }
    // More candidates than room: once more with room for all of them.
    sizes.assign(static_cast<size_t>(count), abic_size{});
  }
}

int run_probe(const ProbeOptions& options) {
  const std::vector<std::string> files =
      options.files.empty() ? std::vector<std::string>{"-"} : options.files;
  int status = 0;
  for (const std::string& file : files) {
    std::vector<uint8_t> data;
    std::vector<abic_size> sizes;
    std::string e = read_abic_data(file, data);
    if (e.empty() && options.width == 0) e = image_file_refusal(data);
    if (e.empty()) {
      e = probe_sizes(data, options.width, options.grey, options.max_width, options.max_height,
                      options.all, sizes);
    }
    if (!e.empty()) {
      std::fprintf(stderr, "abic: %s: %s\n", input_name(file).c_str(), e.c_str());
      status = 1;
      continue;
    }
    if (sizes.empty()) status = 1;
    if (options.json) {
      std::string line = "{\"file\": " + json_quote(file);
      if (sizes.empty()) {
        line += ", \"width\": null, \"height\": null, \"kind\": null";
      } else {
        line += ", \"width\": " + std::to_string(sizes[0].width) +
                ", \"height\": " + std::to_string(sizes[0].height) +
                ", \"kind\": " + json_quote(kind_name(sizes[0].kind));
      }
      line += ", \"candidates\": [";
      for (size_t i = 0; i < sizes.size(); ++i) line += (i ? ", " : "") + json_size(sizes[i]);
      line += "]}\n";
      std::fputs(line.c_str(), stdout);
      continue;
    }
    if (sizes.empty()) {
      std::fprintf(
          stderr, "abic: %s: no size fits this data (%s): it is cut, damaged or not ABIC data\n",
          input_name(file).c_str(),
          search_text(options.width, options.grey, options.max_width, options.max_height).c_str());
      continue;
    }
    std::printf("%s: %s\n  decode with: %s\n", input_name(file).c_str(),
                size_text(sizes[0]).c_str(),
                decode_command_for(options.program, file, sizes[0]).c_str());
    for (size_t i = 1; i < sizes.size(); ++i) {
      std::printf("  also fits: %s\n", size_text(sizes[i]).c_str());
    }
  }
  return status;
}

}  // namespace abic::tool
