// abic verify: each image coded and decoded again, every pixel compared.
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
#include "../../decoding/size_search.h"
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

// Verifies one image read from `label`'s file; prints its line, or reports why it failed.
// With `json`, the line goes to standard error and a JSON line to `json`.
bool verify_one(const std::string& file, const std::string& label, int index, BitmapHandle& bitmap,
                const ReadInfo& info, JsonLines* json, bool quiet) {
  // The clock starts after the image was read, so the JSON line's seconds cover coding, decoding
  // and comparing but not reading.
  const auto start = std::chrono::steady_clock::now();
  VerifyResult r;
  std::string e = verify_bitmap(bitmap, r);
  // A difference in pixels becomes an error text like a codec failure, so both take the same path
  // below; the codec's own error comes first, as there is then no comparison to report.
  if (e.empty() && !r.identical) {
    e = "MISMATCH: the decoded image differs at row " + std::to_string(r.bad_row) + ", pixel " +
        std::to_string(r.bad_column);
  }
  const double mpixels = static_cast<double>(r.header.width) * r.header.height / 1e6;
  const uint64_t raw = raw_raster_bytes(r.header);
  // Written before the error return, so that a failed image gets its JSON line too.
  if (json != nullptr) {
    JsonObject line;
    line.add("file", input_label(file));
    // Index 0 stands for the only image of a file, whose line carries no number.
    if (index > 0) line.add("image", int64_t{index});
    line.add("width", int64_t{r.header.width})
        .add("height", int64_t{r.header.height})
        .add("kind", manifest_kind(r.header.kind == PixelKind::grey4))
        .add("bytes_in", static_cast<int64_t>(raw))
        .add("bytes_out", r.code_bytes)
        .add("seconds", seconds_since(start))
        .add("status", e.empty() ? "ok" : "error")
        .add("reduced", info.reduced)
        .add("message", e.empty() ? verify_claim(info) : e);
    json->write(line);
  }
  if (!e.empty()) {
    fail_line(label, e);
    return false;
  }
  // Reached only by an image that passed: quiet drops the report, not the errors.
  if (quiet) return true;
  std::fputs(reduction_notice(label, info).c_str(), stderr);
  // The floor of 1e-9 seconds keeps the speeds finite when a step was too short for the clock to
  // measure.
  std::fprintf(json != nullptr ? stderr : stdout,
               "%s: %s, %" PRIu64 " -> %" PRId64
               " bytes (%s), encode %.1f Mpixel/s, decode %.1f Mpixel/s: %s\n",
               label.c_str(), kind_text(r.header).c_str(), raw, r.code_bytes,
               ratio_text(raw, r.code_bytes).c_str(), mpixels / std::max(r.encode_seconds, 1e-9),
               mpixels / std::max(r.decode_seconds, 1e-9), verify_claim(info).c_str());
  return true;
}

}  // namespace

int run_verify(const std::vector<std::string>& named, uint64_t max_pixels, bool json_lines,
               const KindChoice& kind, bool quiet) {
  ReadLimits limits;
  if (max_pixels != 0) limits.max_pixels = max_pixels;
  // Only the address is kept, so `kind` has to outlive the reads below.
  limits.kind = &kind;
  JsonLines json(1);
  // No file named: the image on standard input.
  const std::vector<std::string> files = named.empty() ? std::vector<std::string>{"-"} : named;
  // Counts files, not images: a file adds at most one.
  size_t bad = 0;
  for (const std::string& file : files) {
    // Every image of the file is checked; each one's line names its number when there are several.
    BitmapFile images;
    std::string e = images.open(file);
    bool several = false;
    bool ok = e.empty();
    // The first image that fails ends its file, and the images after it are not looked at; the
    // next file is still tried.
    while (ok && images.more()) {
      BitmapHandle bitmap;
      ReadInfo info;
      e = images.next(bitmap, info, limits);
      if (!e.empty()) break;
      // Whether there are several is settled once, after the first image is read: if more follow,
      // that one is already labelled "image 1", and a file's sole image gets no number.
      if (images.count() == 1) several = images.more();
      const std::string label =
          input_name(file) + (several ? " image " + std::to_string(images.count()) : "");
      ok = verify_one(file, label, several ? images.count() : 0, bitmap, info,
                      json_lines ? &json : nullptr, quiet);
      // Once the JSON output fails, no later result could be delivered, so the whole run ends
      // instead of going on to the next file.
      if (!json.error().empty()) {
        fail_line("", json.error());
        return 1;
      }
      // A report that cannot be written is a failure, not a silent success.
      if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        fail_line("standard output",
                  std::string("cannot write the report: ") + std::strerror(errno));
        return 1;
      }
    }
    // Holds only a failure to open or read the file. verify_one reports its own failures and
    // leaves this `e` empty, so a mismatch is not reported twice.
    if (!e.empty()) {
      e = image_refusal(file, e);
      fail_line(input_name(file), e);
      if (json_lines) json.write(failure_json(file, e, 0));
      ok = false;
    }
    if (!ok) ++bad;
  }
  // With 3 files of which one has a bad image, this prints "1 of 3 files failed verification" and
  // returns 1.
  if (bad != 0) {
    std::fprintf(stderr, "abic: %zu of %zu files failed verification\n", bad, files.size());
    return 1;
  }
  return 0;
}

}  // namespace abic::tool
