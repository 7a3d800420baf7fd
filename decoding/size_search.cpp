#include "size_search.h"

#include <abic/common.h>

#include <algorithm>
#include <cctype>

#include "size_check.h"

namespace abic::decoding {

namespace {

// Reads the decimal number at data[i] after whitespace and comments, as a PNM header has them.
bool pnm_number(std::span<const uint8_t> data, size_t& i, uint64_t& value) {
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

std::string image_file_kind(std::span<const uint8_t> data) {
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

std::string image_file_refusal(std::span<const uint8_t> data) {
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

std::string probe_sizes(std::span<const uint8_t> data, int32_t width, bool grey, int32_t max_width,
                        int32_t max_height, bool all, std::vector<abic_size>& sizes) {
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

std::string find_size(std::span<const uint8_t> data, int32_t width, bool grey, abic_size& found,
                      std::string& report) {
  if (width == 0) {
    if (std::string e = image_file_refusal(data); !e.empty()) return e;
  }
  std::vector<abic_size> sizes;
  if (std::string e = probe_sizes(data, width, grey, ABIC_PROBE_DEFAULT_MAX_WIDTH,
                                  ABIC_PROBE_DEFAULT_MAX_HEIGHT, false, sizes);
      !e.empty()) {
    return e;
  }
  if (sizes.empty()) {
    return "no size fits this data (" +
           search_text(width, grey, ABIC_PROBE_DEFAULT_MAX_WIDTH, ABIC_PROBE_DEFAULT_MAX_HEIGHT) +
           "): it is cut, damaged or not ABIC data; nothing was written";
  }
  found = sizes[0];
  report = "size found: " + size_text(sizes[0]);
  for (size_t i = 1; i < sizes.size(); ++i) {
    report += (i == 1 ? "; it also fits " : ", ") + size_text(sizes[i]);
  }
  return {};
}

}  // namespace abic::decoding
