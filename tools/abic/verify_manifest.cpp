// abic verify --manifest: every row's ABIC data checked to be exactly an image of the row's size,
// in parallel, writing nothing.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "../../decoding/decode_abic.h"
#include "../../decoding/row_sinks.h"
#include "../../imageio/image.h"
#include "../../imageio/output_file.h"
#include "batch_io.h"
#include "commands.h"
#include "host_codec.h"
#include "json.h"
#include "manifest.h"
#include "progress.h"
#include "worker_pool.h"

namespace abic::tool {

using namespace abic::imageio;

namespace {

namespace fs = std::filesystem;

// Why a row is bad, for the summary; kNone for a good row.
enum Cause {
  kNone,
  kMalformed,
  kUnreadable,
  kTooLarge,
  kCut,
  kDamaged,
  kWrongSize,
  kDecoder,
  kNotProven,
  kCauses
};

const char* const kCauseNames[kCauses] = {
    "",
    "malformed row",
    "file missing or unreadable",
    "size over the limit",
    "data cut short",
    "data damaged",
    "data does not fit the size",
    "decoder failed",
    "size not proven by encoding again",
};

// The JSON name of a cause.
const char* const kCauseKeys[kCauses] = {
    "",        "malformed",  "unreadable", "too_large",  "cut",
    "damaged", "wrong_size", "decoder",    "not_proven",
};

// Takes the rows and drops them: a checked decode to nowhere.
class DroppedRows : public decoding::RowSink {
 public:
  std::string begin(const ImageHeader&) override { return {}; }
  std::string put(const uint8_t*) override { return {}; }
  std::string finish() override { return {}; }
};

struct Checked {
  Cause cause = kNone;
  std::string error;
  int64_t bytes = -1;
};

// Checks one row: its data read, decoded on the decode road with the size check, and with
// `verify_size` the image encoded again and compared with the data byte for byte.
Checked check_row(const ManifestRow& row, const std::string& input, const ReadLimits& limits,
                  bool verify_size) {
  Checked c;
  if (!row.error.empty()) return {kMalformed, row.error, -1};
  const PixelKind kind = row.grey ? PixelKind::grey4 : PixelKind::bilevel;
  if (std::string e = check_codec_size(row.width, row.height, kind); !e.empty()) {
    return {kTooLarge, e, -1};
  }
  if (std::string e = check_pixel_limit(row.width, row.height, limits); !e.empty()) {
    return {kTooLarge, e, -1};
  }
  std::vector<uint8_t> data;
  if (std::string e = read_abic_data(input, data, abic_read_limit(row.width, row.height, row.grey));
      !e.empty()) {
    return {kUnreadable, e, -1};
  }
  c.bytes = static_cast<int64_t>(data.size());
  decoding::DecodeRequest request;
  request.header = {row.width, row.height, kind};
  request.search = decoding::SizeSearch::bounded;
  request.recorded_bytes = row.bytes;
  DroppedRows dropped;
  decoding::HeldRows held;
  decoding::RowSink& sink = verify_size ? static_cast<decoding::RowSink&>(held) : dropped;
  const decoding::DecodeResult decoded = decoding::decode_abic(data, request, load_pass, sink);
  if (decoded.fault == decoding::DecodeResult::Fault::refused) {
    c.cause = decoded.size_fault == decoding::SizeFault::cut       ? kCut
              : decoded.size_fault == decoding::SizeFault::damaged ? kDamaged
                                                                   : kWrongSize;
    c.error = decoded.error;
    return c;
  }
  if (!decoded.ok()) {
    c.cause = kDecoder;
    c.error = decoded.error;
    return c;
  }
  if (verify_size) {
    std::vector<uint8_t> again;
    if (std::string e = encode_rows(held.rows(), held.pitch(), request.header, again); !e.empty()) {
      c.cause = kDecoder;
      c.error = e;
    } else if (again != data) {
      c.cause = kNotProven;
      c.error = "the image decoded at " + std::to_string(row.width) + " x " +
                std::to_string(row.height) + " " + manifest_kind(row.grey) +
                " does not encode back to this data, so the size is not the one of the encode";
    }
  }
  return c;
}

struct VerifyRun {
  VerifyRun(const ManifestVerifyOptions& o, fs::path f, std::string n)
      : options(o), folder(std::move(f)), name(std::move(n)) {}
  const ManifestVerifyOptions& options;
  fs::path folder;
  std::string name;  // the manifest, for messages
  ManifestReader reader;
  std::mutex reader_mutex;
  ReadLimits limits;
  JsonLines* json = nullptr;
  Progress* progress = nullptr;
  std::atomic<size_t> rows{0};
  std::atomic<size_t> causes[kCauses] = {};
};

void check_and_report(VerifyRun& run, const ManifestRow& row) {
  const auto start = std::chrono::steady_clock::now();
  const std::string input = row.error.empty() ? (run.folder / row.file).string() : std::string();
  Checked c;
  try {
    c = check_row(row, input, run.limits, run.options.verify_size);
  } catch (const std::exception& e) {
    c = {kDecoder, e.what(), -1};
  }
  ++run.causes[c.cause];
  std::string lines;
  if (c.cause != kNone) {
    lines = "abic: " + run.name + ":" + std::to_string(row.line) + ": " +
            (input.empty() ? "" : input + ": ") + c.error + "\n";
  }
  if (run.options.json) {
    JsonObject line;
    line.add("file", input.empty() ? (row.fields.empty() ? "" : row.fields[0]) : input)
        .add("line", static_cast<int64_t>(row.line));
    if (row.error.empty()) {
      line.add("width", int64_t{row.width})
          .add("height", int64_t{row.height})
          .add("kind", manifest_kind(row.grey));
    }
    if (c.bytes >= 0) line.add("bytes_in", c.bytes);
    line.add("seconds",
             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count())
        .add("status", c.cause == kNone ? "ok" : "error");
    if (c.cause != kNone) line.add("cause", kCauseKeys[c.cause]);
    line.add("message", c.cause == kNone ? (run.options.verify_size
                                                ? "the data is exactly this image, proven"
                                                : "the data is exactly an image of this size")
                                         : c.error);
    run.json->write(line);
  }
  run.progress->done(lines);
}

// Counts the rows for the progress bar, and leaves the descriptor at the start again.
bool count_rows(int fd, const std::string& name, size_t& total) {
  ManifestReader first;
  if (std::string e = first.open_descriptor(fd, name); !e.empty()) {
    std::fprintf(stderr, "abic: %s\n", e.c_str());
    return false;
  }
  for (ManifestRow row; first.next(row);) ++total;
  if (!first.error().empty()) {
    std::fprintf(stderr, "abic: %s: the manifest cannot be read to its end: %s\n", name.c_str(),
                 first.error().c_str());
    return false;
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    std::fprintf(stderr, "abic: %s: the manifest cannot be read a second time: %s\n", name.c_str(),
                 std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

int run_manifest_verify(const ManifestVerifyOptions& options) {
  const std::string name = input_name(options.manifest);
  const int fd = open_manifest(options.manifest);
  if (fd < 0) return 1;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  size_t total = 0;
  if (!count_rows(fd, name, total)) return 1;
  VerifyRun run(options, fs::path(options.manifest == "-" ? "" : options.manifest).parent_path(),
                name);
  if (std::string e = run.reader.open_descriptor(fd, name); !e.empty()) {
    std::fprintf(stderr, "abic: %s\n", e.c_str());
    return 1;
  }
  run.limits.max_pixels = options.max_pixels != 0 ? options.max_pixels : kBatchMaxPixels;
  std::string json_error;
  {
    StdoutAside aside;  // the decoder's own notices never land among the JSON lines
    JsonLines json(aside.fd());
    Progress progress(total, !options.quiet);
    run.json = &json;
    run.progress = &progress;
    run_workers(worker_count(options.jobs, total), [&run]() {
      for (;;) {
        ManifestRow row;
        {
          std::lock_guard<std::mutex> lock(run.reader_mutex);
          if (!run.reader.next(row)) return;
        }
        ++run.rows;
        check_and_report(run, row);
      }
    });
    progress.finish();
    json_error = json.error();
  }
  const size_t rows = run.rows.load();
  if (!run.reader.error().empty()) {
    std::fprintf(stderr, "abic: %s: the manifest cannot be read to its end after %zu rows: %s\n",
                 name.c_str(), rows, run.reader.error().c_str());
    return 1;
  }
  if (!json_error.empty()) {
    std::fprintf(stderr, "abic: %s\n", json_error.c_str());
    return 1;
  }
  const size_t good = run.causes[kNone].load();
  std::string by_cause;
  for (int k = kNone + 1; k < kCauses; ++k) {
    const size_t n = run.causes[k].load();
    if (n == 0) continue;
    by_cause += (by_cause.empty() ? " (" : ", ") + std::to_string(n) + " " + kCauseNames[k];
  }
  if (!by_cause.empty()) by_cause += ")";
  std::fprintf(stderr, "abic: %s: %zu row%s, %zu good, %zu bad%s\n", name.c_str(), rows,
               rows == 1 ? "" : "s", good, rows - good, by_cause.c_str());
  return good == rows ? 0 : 1;
}

}  // namespace abic::tool
