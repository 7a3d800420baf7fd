// abic verify --manifest: every row's ABIC data checked to be exactly an image of the row's size,
// in parallel, writing nothing: the rows come from the archive's plan (judged by the rules of
// documents as a decode to documents would judge them), and each is decoded on the same step as
// a decode's, with the settings the options give (options.cpp).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../../archive/manifest.h"
#include "../../archive/plan.h"
#include "../../archive/worker_pool.h"
#include "../../decoding/decode_abic.h"
#include "../../imageio/image.h"
#include "../../imageio/output_file.h"
#include "commands.h"
#include "host_codec.h"
#include "json.h"
#include "progress.h"
#include "reports.h"

namespace abic::tool {

using namespace abic::archive;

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

struct Checked {
  Cause cause = kNone;
  std::string error;
  int64_t bytes = -1;
};

// Checks one row: its data read, decoded on the decode road with the size check, and with
// the settings' proof the image encoded again and compared with the data.
Checked check_row(const ManifestRow& row, const std::string& refusal, const std::string& input,
                  const DecodeSettings& settings) {
  Checked c;
  if (!refusal.empty()) return {kMalformed, refusal, -1};
  const ImageHeader header{row.width, row.height, row.grey ? PixelKind::grey4 : PixelKind::bilevel};
  if (std::string e = check_step_size(header, settings); !e.empty()) return {kTooLarge, e, -1};
  std::vector<uint8_t> data;
  if (std::string e = read_step_data(input, header, settings, data); !e.empty()) {
    return {kUnreadable, e, -1};
  }
  c.bytes = static_cast<int64_t>(data.size());
  const decoding::DecodeResult decoded =
      decode_to_nothing(data, header, settings, load_pass, row.bytes);
  if (decoded.fault == decoding::DecodeResult::Fault::refused) {
    // Data that ends exactly after the image yet is refused failed the proof: it decodes at this
    // size but does not encode back to itself (or the proof found no memory).
    const bool ends_exactly = decoded.status == 0;
    c.cause = decoded.size_fault == decoding::SizeFault::decoder   ? kDecoder
              : ends_exactly                                       ? kNotProven
              : decoded.size_fault == decoding::SizeFault::cut     ? kCut
              : decoded.size_fault == decoding::SizeFault::damaged ? kDamaged
                                                                   : kWrongSize;
    c.error = decoded.error;
    return c;
  }
  if (!decoded.ok()) {
    c.cause = kDecoder;
    c.error = decoded.error;
  }
  return c;
}

struct VerifyRun {
  const ManifestVerifyOptions& options;
  Plan& plan;
  const std::string name;  // the manifest, for messages
  const DecodeSettings settings;
  JsonLines& json;
  Progress& progress;
  std::atomic<size_t> causes[kCauses] = {};
};

void check_and_report(VerifyRun& run, const PlannedRow& planned) {
  const auto start = std::chrono::steady_clock::now();
  const ManifestRow& row = planned.row;
  const std::string& input = planned.input;
  Checked c;
  try {
    c = check_row(row, planned.error, input, run.settings);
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
    run.json.write(line);
  }
  run.progress.done(lines);
}

}  // namespace

int run_manifest_verify(const ManifestVerifyOptions& options) {
  const std::string name = input_name(options.manifest);
  int fd = -1;
  if (std::string e = open_manifest(options.manifest, fd); !e.empty()) {
    std::fprintf(stderr, "abic: %s\n", e.c_str());
    return 1;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The rows a decode to documents would refuse are refused here too, with its sentences.
  Plan plan(fs::path(options.manifest == "-" ? "" : options.manifest).parent_path(), "", "",
            DocumentRows::judged);
  if (std::string e = plan.index(fd, name); !e.empty()) {
    std::fprintf(stderr, "abic: %s\n", e.c_str());
    // With --json, a manifest that cannot be read to its end still gives every row read its line.
    if (!plan.unread().empty() && options.json) {
      JsonLines lines(1);
      write_unread_manifest_lines(fd, name, plan.unread(), "not checked", lines);
    }
    return 1;
  }
  if (std::string e = plan.open(fd, name); !e.empty()) {
    std::fprintf(stderr, "abic: %s\n", e.c_str());
    return 1;
  }
  const size_t total = plan.counted();
  std::string json_error;
  JsonLines json(1);
  Progress progress(total, !options.quiet);
  VerifyRun run{options, plan, name, verify_settings(options), json, progress};
  run_workers(worker_count(options.jobs, total), [&run]() {
    for (PlannedRow planned; run.plan.next(planned);) check_and_report(run, planned);
  });
  progress.finish();
  const size_t rows = plan.taken();
  if (!plan.error().empty() && options.json) {
    // Read whole once, then not (the file changed): the rows counted and not reached.
    json.write(not_reached_line(
        std::to_string(total > rows ? total - rows : 0) + " rows counted are", plan.error()));
  }
  if (!plan.error().empty()) {
    std::fprintf(stderr, "abic: %s: the manifest cannot be read to its end after %zu rows: %s\n",
                 name.c_str(), rows, plan.error().c_str());
    return 1;
  }
  if (!json.error().empty()) {
    std::fprintf(stderr, "abic: %s\n", json.error().c_str());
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
