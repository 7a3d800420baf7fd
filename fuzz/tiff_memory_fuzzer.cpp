// The tool's TIFF reader on arbitrary files that start like a TIFF, with no cap on the rows it
// may ask for beyond what the codec holds: run with a small resident-memory limit
// (fuzz/run.sh gives it -rss_limit_mb), it finds pages whose reading touches memory out of
// proportion to the bytes of the file. The rows come from calloc, whose large blocks are
// mapped and cost nothing until written, as the tool's own pixel store does; so only the rows
// that the reader fills count against the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "imageio/image.h"
#include "imageio/tiff.h"

namespace {

// The greatest block of rows asked for: past the resident limit, so that a reader that filled
// every row it was given would be caught.
constexpr uint64_t kMaxRasterBytes = uint64_t{1} << 30;
constexpr int kMaxPages = 8;

struct Freed {
  void operator()(uint8_t* p) const { std::free(p); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!abic::imageio::is_tiff_signature(data, size)) return 0;
  abic::imageio::ReadLimits limits;
  limits.max_raster_bytes = kMaxRasterBytes;
  abic::imageio::ImageFile pages;
  pages.open(data, size);
  while (pages.more() && pages.count() < kMaxPages) {
    std::unique_ptr<uint8_t, Freed> rows;
    const abic::imageio::RowStorage storage = [&](const abic::imageio::ImageHeader&, size_t bytes) {
      FUZZ_CHECK(bytes <= kMaxRasterBytes, "rows of %zu bytes asked for past the reader's limit",
                 bytes);
      rows.reset(static_cast<uint8_t*>(std::calloc(bytes, 1)));
      return rows.get();
    };
    abic::imageio::ReadInfo info;
    const std::string error = pages.next(storage, info, limits);
    if (!error.empty()) {
      FUZZ_CHECK(error.find('\n') == std::string::npos, "a reason of more than one line");
      return 0;
    }
  }
  return 0;
}
