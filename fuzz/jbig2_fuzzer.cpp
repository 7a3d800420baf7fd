// Differential target of the JBIG2 page coder's fast row coder against its plain one. The input's
// first two bytes give a width (1 to 4096), the third a row count (1 to 64); the rest are the
// rows, repeated from the start where the input is shorter than the page (so short inputs still
// make pages with runs and repeated rows). The two streams must be the same bytes; a difference
// aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "jbig2/generic_region.h"

namespace {

using abic::jbig2::GenericRegionEncoder;

std::vector<uint8_t> encode(const std::vector<uint8_t>& rows, uint32_t width, uint32_t height,
                            GenericRegionEncoder::Path path) {
  GenericRegionEncoder e(path);
  e.begin(width, height, 0, 0);
  const size_t pitch = (static_cast<size_t>(width) + 7) / 8;
  for (uint32_t y = 0; y < height; ++y) e.put(rows.data() + pitch * y);
  std::vector<uint8_t> stream;
  if (!e.finish(stream)) {
    std::fprintf(stderr, "jbig2 differential: the page was not finished\n");
    std::abort();
  }
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t width = 1 + ((uint32_t{data[0]} << 8 | data[1]) & 0xFFF);
  const uint32_t height = 1 + data[2] % 64;
  const uint8_t* rest = data + 3;
  const size_t left = size - 3;
  std::vector<uint8_t> rows((static_cast<size_t>(width) + 7) / 8 * height);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = rest[i % left];
  if (encode(rows, width, height, GenericRegionEncoder::Path::fast) !=
      encode(rows, width, height, GenericRegionEncoder::Path::plain)) {
    std::fprintf(stderr, "jbig2 differential: fast and plain streams differ (%u x %u)\n", width,
                 height);
    std::abort();
  }
  return 0;
}
