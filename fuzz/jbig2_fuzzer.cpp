// Differential target of the JBIG2 page coder's fast row coder against its plain one. The input's
// first two bytes give a width (1 to 4096) in their low 12 bits and one of 16 templates in the
// top 4 (every template number, adaptive pixels near and at their limits, typical prediction on
// and off), the third a row count (1 to 64); the rest are the rows, repeated from the start where
// the input is shorter than the page (so short inputs still make pages with runs and repeated
// rows). The two streams must be the same bytes; a difference aborts.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "jbig2/generic_region.h"

namespace {

using abic::jbig2::GenericRegionEncoder;
using abic::jbig2::RegionTemplate;

RegionTemplate fuzz_template(unsigned n) {
  struct Entry {
    uint8_t number;
    bool typical;
    std::array<int8_t, 8> at;
  };
  static const Entry kEntries[16] = {
      {0, true, {3, -1, -3, -1, 2, -2, -2, -2}},
      {0, false, {3, -2, -3, -1, 1, -3, 0, -3}},
      {0, true, {3, -2, -3, -1, 1, -3, 0, -3}},
      {0, false, {-8, 0, 0, -4, -4, -4, 0, -8}},
      {0, true, {-128, 0, 127, -1, -5, -128, 0, -7}},
      {0, false, {-1, 0, 0, -1, 1, -2, 1, -2}},
      {0, true, {3, -1, 5, -1, 2, -2, -2, -2}},
      {0, false, {3, -1, -3, -1, 127, -128, -2, -2}},
      {1, true, {3, -1, 0, 0, 0, 0, 0, 0}},
      {1, false, {-128, -128, 0, 0, 0, 0, 0, 0}},
      {2, true, {2, -1, 0, 0, 0, 0, 0, 0}},
      {2, false, {-5, 0, 0, 0, 0, 0, 0, 0}},
      {3, true, {2, -1, 0, 0, 0, 0, 0, 0}},
      {3, false, {64, -1, 0, 0, 0, 0, 0, 0}},
      {3, true, {-3, -7, 0, 0, 0, 0, 0, 0}},
      {1, true, {127, -3, 0, 0, 0, 0, 0, 0}},
  };
  RegionTemplate t;
  t.number = kEntries[n].number;
  t.typical = kEntries[n].typical;
  t.at = kEntries[n].at;
  return t;
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& rows, uint32_t width, uint32_t height,
                            const RegionTemplate& t, GenericRegionEncoder::Path path) {
  GenericRegionEncoder e(path);
  e.begin(width, height, 0, 0, t);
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
  const RegionTemplate t = fuzz_template(data[0] >> 4);
  if (encode(rows, width, height, t, GenericRegionEncoder::Path::fast) !=
      encode(rows, width, height, t, GenericRegionEncoder::Path::plain)) {
    std::fprintf(stderr, "jbig2 differential: fast and plain streams differ (%u x %u)\n", width,
                 height);
    std::abort();
  }
  return 0;
}
