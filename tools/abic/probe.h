// abic probe: the size and kind of ABIC data told from the data alone, and the size search that
// abic decode runs when it is given no size.
#ifndef ABIC_TOOLS_PROBE_H
#define ABIC_TOOLS_PROBE_H

#include <cstdint>
#include <string>
#include <vector>

#include <abic/probe.h>

namespace abic::tool {

struct ProbeOptions {
  std::vector<std::string> files;
  int32_t width = 0;  // 0: search the widths
  bool grey = false;  // grey readings only
  int32_t max_width = ABIC_PROBE_DEFAULT_MAX_WIDTH;
  int32_t max_height = ABIC_PROBE_DEFAULT_MAX_HEIGHT;
  bool all = false;
  bool json = false;
  std::string program = "abic";  // how the tool was started, for the printed decode command
};

int run_probe(const ProbeOptions& options);

// The sizes the data fits, best first (see abic_probe); an empty string or the reason the
// search could not be made.
std::string probe_sizes(const std::vector<uint8_t>& data, int32_t width, bool grey,
                        int32_t max_width, int32_t max_height, bool all,
                        std::vector<abic_size>& sizes);

// "PBM", "PGM", "PPM", "PNG" or "TIFF" when the data is plainly an image file of that kind (a
// binary PNM header with its whole raster, the PNG signature, a TIFF byte-order mark), else "".
// ABIC data that starts like one of these by chance is far less likely than the mistake.
std::string image_file_kind(const std::vector<uint8_t>& data);

// The refusal of a size search in an image file, or "" for other data.
std::string image_file_refusal(const std::vector<uint8_t>& data);

// The words that say what a search covered: "widths 1 to 20000, up to 65536 rows" or "width
// 1728, up to 65536 rows".
std::string search_text(int32_t width, bool grey, int32_t max_width, int32_t max_height);

}  // namespace abic::tool

#endif
