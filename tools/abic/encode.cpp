// abic encode: one file, or a batch of files into a folder with its manifest, in parallel.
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
#include "../../archive/plan.h"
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

// Names the output of image `index` (from 1) of an input; `several` tells whether the input holds
// more than one image. Returns an empty string or the reason the output cannot be written.
using NameOutput = std::function<std::string(int index, bool several, std::string& output)>;

// Encodes every image of `input` ("-": standard input) to the output `name` gives it, one image in
// memory at a time. With `one_only`, an input of several images is refused, naming their number,
// before anything is written. The outputs appear only when every image has been encoded; a
// failure leaves none of them. With `batch`, the input must be a regular file and the outputs
// are files of their folder (Placement::in_folder).
std::string encode_input(const std::string& input, bool one_only, const NameOutput& name,
                         std::vector<EncodedImage>& done, const ReadLimits& limits,
                         bool batch = false) {
  done.clear();
  BitmapFile file;
  if (std::string e = file.open(input, batch); !e.empty()) return e;
  bool several = false;
  auto start = std::chrono::steady_clock::now();
  while (file.more()) {
    BitmapHandle bitmap;
    EncodedImage image;
    if (std::string e = file.next(bitmap, image.info, limits); !e.empty()) return e;
    const int index = file.count();
    if (index == 1) {
      several = file.more();
      if (several && one_only) {
        int total = 0;
        if (std::string e = file.count_all(total, limits); !e.empty()) return e;
        return "the file holds " + std::to_string(total) +
               " images; name the output with %d (as in page-%d.abic) to write one ABIC file "
               "per image";
      }
    }
    if (std::string e = name(index, several, image.output); !e.empty()) return e;
    const bool grey = image.info.header.kind == PixelKind::grey4;
    image.label = input_name(input) + (several ? " image " + std::to_string(index) : "");
    image.restore = fresh_restore_name(several ? page_restore_name(input, grey, index) : input,
                                       grey, image.output, name_taken);
    image.file = std::make_unique<OutputFile>();
    if (std::string e =
            image.file->open(image.output, batch ? Placement::in_folder : Placement::follow);
        !e.empty()) {
      return e;
    }
    if (std::string e = save_abic(bitmap, image.file->fd(), output_name(image.output), image.bytes);
        !e.empty()) {
      return several ? "image " + std::to_string(index) + ": " + e : e;
    }
    if (several) image.index = index;
    image.seconds = seconds_since(start);
    start = std::chrono::steady_clock::now();
    done.push_back(std::move(image));
  }
  for (EncodedImage& image : done) {
    if (std::string e = image.file->commit(); !e.empty()) return e;
  }
  return {};
}

// The manifest rows of a batch's outputs, gathered as the workers finish them, each with its
// input's place, and put in the order of the inputs at the end.
class BatchRows {
 public:
  void add(size_t input, ManifestEntry entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    rows_.push_back(std::move(entry));
    input_of_.push_back(static_cast<uint32_t>(input));
  }
  // The rows in the order of their inputs. An input's images were added in their order by one
  // worker: a stable sort keeps it. The rows are moved into that order in place, following each
  // cycle of the permutation, so that they are never held twice.
  std::vector<ManifestEntry>& in_input_order();

 private:
  std::mutex mutex_;
  std::vector<ManifestEntry> rows_;
  std::vector<uint32_t> input_of_;
};

std::vector<ManifestEntry>& BatchRows::in_input_order() {
  std::vector<uint32_t> order(rows_.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<uint32_t>(k);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t x, uint32_t y) { return input_of_[x] < input_of_[y]; });
  for (size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    ManifestEntry held = std::move(rows_[start]);
    size_t j = start;
    while (order[j] != start) {
      const size_t from = order[j];
      rows_[j] = std::move(rows_[from]);
      order[j] = static_cast<uint32_t>(j);
      j = from;
    }
    rows_[j] = std::move(held);
    order[j] = static_cast<uint32_t>(j);
  }
  return rows_;
}

// What the workers of a batch share.
struct Batch {
  const EncodeOptions& options;
  EncodeOutputs outputs;  // DIR/STEM.abic, DIR/STEM-N.abic, each claimed once
  BatchRows rows;
  ReadLimits limits;
  Progress progress;
  JsonLines json{1};
  std::atomic<size_t> next{0};
  std::atomic<size_t> failed{0};
  std::atomic<size_t> skipped{0};
  std::atomic<size_t> images{0};
  std::atomic<uint64_t> bytes_in{0};   // of raster
  std::atomic<uint64_t> bytes_out{0};  // of ABIC data
  // With --skip-existing: the files the folder's manifest lists, sorted.
  std::vector<std::string> listed{};
};

bool listed_in(const Batch& batch, const std::string& output) {
  const std::string file = std::filesystem::path(output).filename().string();
  return std::binary_search(batch.listed.begin(), batch.listed.end(), file);
}

// With --skip-existing: true when every output of input i exists and has its row in the
// manifest. An output without its row (as after a kill between the file and the manifest) is
// encoded again, so that no size is lost.
bool already_encoded(const Batch& batch, size_t i) {
  const std::string& input = batch.options.files[i];
  const std::string& dir = batch.options.output_dir;
  const std::string single = batch_output_name(dir, input);
  if (name_taken(single)) return listed_in(batch, single);
  const std::string first = batch_output_name(dir, input, 1);
  if (!name_taken(first) || !listed_in(batch, first)) return false;
  // An input of several images: all of them must be there.
  imageio::ImageFile file;
  int total = 0;
  if (!file.open(input).empty() || !file.count_all(total, batch.limits).empty()) return false;
  for (int k = 1; k <= total; ++k) {
    const std::string output = batch_output_name(dir, input, k);
    if (!name_taken(output) || !listed_in(batch, output)) return false;
  }
  return total > 1;
}

// The files the manifest at `path` lists, sorted; none when there is no manifest.
std::vector<std::string> listed_files(const std::string& path) {
  std::vector<std::string> files;
  ManifestReader reader;
  if (!name_taken(path) || !reader.open(path).empty()) return files;
  for (ManifestRow row; reader.next(row);) {
    if (row.error.empty()) files.push_back(row.file);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The manifest row of an image a batch encoded from `input`. An image of an input of several
// (the pages of a TIFF, the images of a PNM stream) is a page of the document named by the
// input's stem; a resolution the file gave in inches or centimetres is kept as xdpi and ydpi.
ManifestEntry manifest_entry(const std::string& input, const EncodedImage& image) {
  const ImageHeader& h = image.info.header;
  ManifestEntry entry{std::filesystem::path(image.output).filename().string(),
                      h.width,
                      h.height,
                      h.kind == PixelKind::grey4,
                      {{"source", input},
                       {"bytes", std::to_string(image.bytes)},
                       {"ratio", ratio_number(raw_raster_bytes(h), image.bytes)}}};
  if (image.index > 0) {
    entry.extra.emplace_back("document", std::string(batch_output_stem(input)));
    entry.extra.emplace_back("page", std::to_string(image.index));
  }
  if (const std::optional<imageio::Dpi> dpi = input_dpi(image.info.resolution)) {
    entry.extra.emplace_back("xdpi", imageio::format_dpi_value(dpi->x));
    entry.extra.emplace_back("ydpi", imageio::format_dpi_value(dpi->y));
  }
  return entry;
}

// Encodes input i of a batch: its outputs, its lines, its JSON lines and its manifest rows.
void encode_batch_input(Batch& batch, size_t i) {
  const std::string& input = batch.options.files[i];
  // The manifest row names the output and the input: a name it cannot hold is refused before
  // anything is written for it.
  std::string error = manifest_name_refusal(input);
  if (error.empty()) error = batch.outputs.clash_of(i);
  std::vector<EncodedImage> done;
  const auto start = std::chrono::steady_clock::now();
  if (error.empty() && batch.options.skip_existing && already_encoded(batch, i)) {
    ++batch.skipped;
    if (batch.options.json) {
      JsonObject json;
      json.add("file", input_label(input))
          .add("output", batch_output_name(batch.options.output_dir, input))
          .add("seconds", seconds_since(start))
          .add("status", "skipped")
          .add("message", "its output exists and is in the manifest");
      batch.json.write(json);
    }
    batch.progress.done(batch.options.verbose ? "abic: " + input + ": skipped: its output exists\n"
                                              : "");
    return;
  }
  if (error.empty()) {
    try {
      error = encode_input(
          input, false,
          [&](int index, bool several, std::string& output) {
            return batch.outputs.name_for(i, index, several, output);
          },
          done, batch.limits, true);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  std::string lines;
  if (!error.empty()) {
    ++batch.failed;
    error = image_refusal(input, error);
    lines = "abic: " + input + ": " + error + "\n";
    if (batch.options.json) batch.json.write(failure_json(input, error, seconds_since(start)));
    done.clear();  // what the input gave before it failed is not written
  }
  for (const EncodedImage& image : done) {
    ++batch.images;
    batch.bytes_in += raw_raster_bytes(image.info.header);
    batch.bytes_out += static_cast<uint64_t>(image.bytes);
    // The manifest keeps every size: each image's line and restore command only when asked.
    if (batch.options.verbose) {
      lines += encode_report(batch.options.program, image);
    } else if (!batch.options.quiet) {
      lines += reduction_notice(image.label, image.info);
    }
    if (batch.options.json) batch.json.write(encode_json(input, image));
    batch.rows.add(i, manifest_entry(input, image));
  }
  batch.progress.done(lines);
}

// Writes a finished batch's manifest and says how it went; returns the exit status.
int finish_batch(Batch& batch) {
  const EncodeOptions& options = batch.options;
  std::vector<ManifestEntry>& all = batch.rows.in_input_order();
  bool manifest_failed = false;
  if (!all.empty()) {
    const std::string manifest = batch_manifest_name(options.output_dir);
    if (std::string e = save_batch_manifest(manifest, all); !e.empty()) {
      fail_line(manifest, e);
      manifest_failed = true;
      // ABIC data holds no size: the files written are kept, and each one's size is said here,
      // even with --quiet, since no file records it.
      const std::filesystem::path dir(options.output_dir);
      for (const ManifestEntry& entry : all) {
        fail_line((dir / entry.file).string(),
                  std::to_string(entry.width) + " x " + std::to_string(entry.height) + " " +
                      manifest_kind(entry.grey) + ", not recorded in the manifest");
      }
      fail_line(options.output_dir,
                all.size() == 1 ? std::string("1 ABIC file is in no manifest; its size is the one "
                                              "listed above")
                                : std::to_string(all.size()) +
                                      " ABIC files are in no manifest; their sizes are the ones "
                                      "listed above");
    }
  }
  if (deferred_signal() != 0 && !manifest_failed) {
    fail_line(options.output_dir, "interrupted; the " + std::to_string(all.size()) +
                                      " ABIC files written are listed in its manifest");
    return 1;  // the signal ends the process on the way out
  }
  if (!batch.json.error().empty()) {
    fail_line("", batch.json.error());
    return 1;
  }
  if (manifest_failed) return 1;
  const size_t bad = batch.failed.load(), skipped = batch.skipped.load();
  const size_t n = options.files.size();
  const std::string skip_text =
      skipped == 0 ? "" : ", " + std::to_string(skipped) + " skipped as they are done";
  if (bad != 0) {
    if (bad == n) {
      std::fprintf(stderr, "abic: %zu of %zu file%s failed; none was encoded\n", bad, n,
                   n == 1 ? "" : "s");
    } else {
      std::fprintf(stderr, "abic: %zu of %zu files failed; the others were encoded%s\n", bad, n,
                   skip_text.c_str());
    }
    return 1;
  }
  if (!options.quiet) {
    const size_t encoded = n - skipped;
    const uint64_t in = batch.bytes_in.load(), out = batch.bytes_out.load();
    std::fprintf(stderr,
                 "abic: %zu file%s encoded into %s: %" PRIu64 " bytes of raster -> %" PRIu64
                 " bytes of ABIC (%s)%s\n",
                 encoded, encoded == 1 ? "" : "s", options.output_dir.c_str(), in, out,
                 ratio_text(in, static_cast<int64_t>(out)).c_str(), skip_text.c_str());
  }
  return 0;
}

int run_batch(const EncodeOptions& options) {
  const std::vector<std::string>& inputs = options.files;
  if (inputs.empty()) throw UsageError("--output-dir needs the files to encode");
  for (const std::string& f : inputs) {
    if (f == "-") throw UsageError("a batch reads named files only, not standard input (-)");
  }
  // The output folder is made when missing, with the folders above it.
  if (const std::string e = make_output_folder(options.output_dir); !e.empty()) {
    fail_line(options.output_dir, e);
    // Every file gets its line, though none was read.
    JsonLines json(1);
    for (size_t i = 0; options.json && i < inputs.size() && json.error().empty(); ++i) {
      json.write(failure_json(inputs[i], options.output_dir + ": " + e, 0));
    }
    return 1;
  }
  // An interrupting signal stops the batch between files: the files encoded by then are put in
  // the manifest before the signal ends the process, so that none is left unlisted.
  struct SignalsDeferred {
    SignalsDeferred() { defer_signals(); }
    ~SignalsDeferred() { end_deferred_signals(); }
  } deferred;
  Batch batch{options,
              EncodeOutputs(inputs, options.output_dir),
              {},
              {},
              Progress(inputs.size(), !options.quiet)};
  batch.limits.max_pixels = options.max_pixels != 0 ? options.max_pixels : kBatchMaxPixels;
  if (options.skip_existing) batch.listed = listed_files(batch_manifest_name(options.output_dir));
  batch.limits.kind = &options.kind;
  run_workers(worker_count(options.jobs, inputs.size()), [&batch, &inputs]() {
    for (size_t i = batch.next.fetch_add(1); i < inputs.size() && deferred_signal() == 0;
         i = batch.next.fetch_add(1)) {
      encode_batch_input(batch, i);
    }
  });
  batch.progress.finish();
  return finish_batch(batch);
}

}  // namespace

namespace {

// Encodes the one IN of an encode without --output-dir into OUT ("-": standard output).
int encode_file(const EncodeOptions& options, const std::string& input,
                const std::string& pattern) {
  // OUT is read as printf reads a format: "%%" is a literal '%', a number field numbers the files,
  // and any other directive is refused before anything is read.
  if (std::string e = number_pattern_error(pattern); !e.empty()) throw UsageError(e);
  const bool numbered = has_number_field(pattern);
  const std::string output = numbered ? pattern : numbered_name(pattern, 0);
  if (output != "-" && is_directory(output)) {
    throw UsageError(output + " is a folder; use --output-dir to encode into a folder");
  }
  if (same_file(input, output)) throw UsageError("IN and OUT are the same file");
  if (std::string ext = image_extension(output); !ext.empty()) {
    throw UsageError("OUT " + output + " is named as an image file (" + ext +
                     "), but encode writes ABIC data: name it NAME.abic, or use 'abic decode' to "
                     "write an image");
  }
  ReadLimits limits;
  if (options.max_pixels != 0) limits.max_pixels = options.max_pixels;
  limits.kind = &options.kind;
  std::vector<EncodedImage> done;
  const auto start = std::chrono::steady_clock::now();
  const std::string e = encode_input(
      input, !numbered,
      [&](int index, bool, std::string& name) -> std::string {
        name = numbered ? numbered_name(output, index) : output;
        if (numbered && same_file(input, name)) return "the output " + name + " is the input";
        return {};
      },
      done, limits);
  JsonLines json(1);
  if (!e.empty()) {
    const std::string reason = image_refusal(input, e);
    fail_line(input_name(input), reason);
    if (options.json) json.write(failure_json(input, reason, seconds_since(start), output));
    return 1;
  }
  for (const EncodedImage& image : done) {
    if (!options.quiet) std::fputs(encode_report(options.program, image).c_str(), stderr);
    if (options.json) json.write(encode_json(input, image));
  }
  if (!json.error().empty()) {
    fail_line("", json.error());
    return 1;
  }
  return 0;
}

}  // namespace

int run_encode(const EncodeOptions& options) {
  if (!options.output_dir.empty()) return run_batch(options);
  if (options.files.size() > 2) {
    throw UsageError("encode takes IN and OUT (or --output-dir DIR and the files to encode)");
  }
  // As netpbm's converters: with no OUT the data goes to standard output, with no IN either the
  // image comes from standard input.
  const std::string input = options.files.empty() ? "-" : options.files[0];
  const std::string output = options.files.size() < 2 ? "-" : options.files[1];
  if (output == "-" && options.json) {
    throw UsageError("--json writes its lines to standard output: name OUT");
  }
  if (output == "-" && isatty(1)) {
    throw UsageError("not writing ABIC data to a terminal; redirect standard output");
  }
  return with_json_line(input, options.json, [&] { return encode_file(options, input, output); });
}
}  // namespace abic::tool
