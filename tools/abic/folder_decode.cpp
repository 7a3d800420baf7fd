// abic decode --output-dir DIR FILE...: every ABIC file given decoded into DIR/STEM.EXT in
// parallel, at the size given or the one its data proves, without a manifest.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <abic/common.h>

#include "../../archive/manifest.h"
#include "../../archive/names.h"
#include "../../archive/plan.h"
#include "../../archive/worker_pool.h"
#include "../../decoding/decode_abic.h"
#include "../../decoding/row_sinks.h"
#include "../../decoding/size_search.h"
#include "../../imageio/image.h"
#include "../../imageio/output_file.h"
#include "../../imageio/whole_output.h"
#include "commands.h"
#include "documents.h"
#include "host_codec.h"
#include "json.h"
#include "pdf_writer.h"
#include "progress.h"

namespace abic::tool {

using namespace abic::archive;

using namespace abic::imageio;

namespace {

namespace fs = std::filesystem;

// What one job came to.
struct Outcome {
  std::string error;
  std::string notice;  // the size check's notice, or which size was found
  bool skipped = false;
  int64_t bytes_in = -1;
  int64_t bytes_out = -1;
};

// What the workers of a folder decode share.
struct DecodeRun {
  const DecodeOptions& options;
  Plan& plan;
  DecodeSettings settings;
  JsonLines& json;
  Progress& progress;
  std::atomic<size_t> failed{0};
  std::atomic<size_t> skipped{0};
  std::atomic<uint64_t> bytes_in{0};
  std::atomic<uint64_t> bytes_out{0};
};

// Decodes one job into its output on the decode road, finding its size first when it has none.
// The rows go from the decoder into the output's temporary file as they come, so a job holds the
// data and the decoder's raster but no second image; the size is checked on that same pass, and
// a failure leaves nothing behind.
void decode_job(DecodeRun& run, PlannedRow& job, Outcome& out) {
  const DecodeOptions& options = run.options;
  ManifestRow& row = job.row;
  const bool sized = row.height > 0;
  if (options.skip_existing && imageio::output_is_whole(job.output)) {
    out.skipped = true;
    return;
  }
  const DecodeSettings& settings = run.settings;
  const PixelKind given = row.grey ? PixelKind::grey4 : PixelKind::bilevel;
  if (sized) {
    if (std::string e = check_step_size({row.width, row.height, given}, settings); !e.empty()) {
      out.error = e;
      return;
    }
  }
  // A file of the list must be a regular file: a FIFO would block the worker, a device never end.
  std::vector<uint8_t> data;
  if (std::string e =
          read_step_data(job.input, {row.width, sized ? row.height : 0, given}, settings, data);
      !e.empty()) {
    out.error = e;
    return;
  }
  out.bytes_in = static_cast<int64_t>(data.size());
  if (!sized) {
    ImageHeader found;
    if (std::string e = find_step_size(data, row.width, row.grey, settings, found, out.notice);
        !e.empty()) {
      out.error = e;
      return;
    }
    row.width = found.width;
    row.height = found.height;
    row.grey = found.kind == PixelKind::grey4;
    if (std::string e = check_pixel_limit(row.width, row.height, settings.limits); !e.empty()) {
      out.error = e;
      return;
    }
    if (job.output.empty()) {
      run.plan.name_output(job);
      if (!job.error.empty()) {
        out.error = job.error;
        return;
      }
      if (options.skip_existing && imageio::output_is_whole(job.output)) {
        out.skipped = true;
        return;
      }
    }
  }
  const ImageHeader header{row.width, row.height, row.grey ? PixelKind::grey4 : PixelKind::bilevel};
  OutputChoice choice;
  if (std::string e = choose_output(header.kind, settings, choice); !e.empty()) {
    out.error = e;
    return;
  }
  // A PDF's page gets the resolution rule's (or --dpi); the image files of a list are written as
  // they were coded, a TIFF without a resolution.
  const PageDpi dpi = page_dpi(row.width, row.height, std::nullopt, settings.dpi);
  decoding::DecodeResult decoded;
  if (std::string e = decode_output(data, header, settings, choice, job.output, dpi, false, -1,
                                    decoded, out.bytes_out);
      !e.empty()) {
    out.error = e;
    return;
  }
  if (const std::string notice = decode_notice(decoded, settings); !notice.empty()) {
    out.notice += (out.notice.empty() ? "" : "; ") + notice;
  }
}

// The --json line of one job.
JsonObject job_json(const PlannedRow& job, const Outcome& out, double seconds) {
  const ManifestRow& row = job.row;
  JsonObject line;
  line.add("file", job.input.empty() ? (row.fields.empty() ? "" : row.fields[0]) : job.input);
  const bool ok = out.error.empty();
  if (!job.output.empty() && ok) line.add("output", job.output);
  if (row.error.empty() && row.height > 0) {
    line.add("width", int64_t{row.width})
        .add("height", int64_t{row.height})
        .add("kind", manifest_kind(row.grey));
  }
  const int64_t in = out.bytes_in >= 0   ? out.bytes_in
                     : job.input.empty() ? -1
                                         : file_size(job.input);
  if (in >= 0) line.add("bytes_in", in);
  if (out.bytes_out >= 0 && ok) line.add("bytes_out", out.bytes_out);
  line.add("seconds", seconds)
      .add("status", !ok           ? "error"
                     : out.skipped ? "skipped"
                                   : "ok")
      .add("message", !ok           ? out.error
                      : out.skipped ? "the output exists"
                                    : out.notice);
  return line;
}

// Decodes one job and reports it: a line on standard error when it failed (or, with --verbose,
// what it did), and its JSON line.
void decode_and_report(DecodeRun& run, PlannedRow& job) {
  const auto start = std::chrono::steady_clock::now();
  Outcome out;
  out.error = job.error;
  if (out.error.empty()) {
    try {
      decode_job(run, job, out);
    } catch (const std::exception& e) {
      out.error = e.what();
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string where = "abic: ";
  const std::string subject = job.input.empty() ? "" : job.input + ": ";
  std::string lines;
  if (!out.error.empty()) {
    ++run.failed;
    lines = where + subject + out.error + "\n";
  } else if (out.skipped) {
    ++run.skipped;
    if (run.options.verbose) lines = where + subject + "skipped: " + job.output + " exists\n";
  } else {
    run.bytes_in += static_cast<uint64_t>(std::max<int64_t>(out.bytes_in, 0));
    run.bytes_out += static_cast<uint64_t>(std::max<int64_t>(out.bytes_out, 0));
    // The size check's notice and which size a search found, per file; -q says only errors.
    if (!out.notice.empty() && !run.options.quiet) lines = where + subject + out.notice + "\n";
    if (run.options.verbose) lines += where + subject + "-> " + job.output + "\n";
  }
  if (run.options.json) run.json.write(job_json(job, out, seconds));
  run.progress.done(lines);
}

// Says how a folder decode went; returns the exit status.
int report_decode(const DecodeRun& run, const std::string& json_error) {
  const DecodeOptions& options = run.options;
  const size_t jobs = run.plan.taken();
  if (!json_error.empty()) {
    std::fprintf(stderr, "abic: %s\n", json_error.c_str());
    return 1;
  }
  const size_t bad = run.failed.load(), skipped = run.skipped.load();
  const std::string skip_text =
      skipped == 0 ? "" : ", " + std::to_string(skipped) + " skipped as they exist";
  if (bad != 0) {
    if (bad + skipped == jobs) {
      std::fprintf(stderr, "abic: %zu of %zu file%s failed; none was decoded%s\n", bad, jobs,
                   jobs == 1 ? "" : "s", skip_text.c_str());
    } else {
      std::fprintf(stderr, "abic: %zu of %zu files failed; the others were decoded into %s%s\n",
                   bad, jobs, options.output_dir.c_str(), skip_text.c_str());
    }
    return 1;
  }
  if (!options.quiet) {
    const size_t done = jobs - skipped;
    std::fprintf(stderr, "abic: %zu file%s decoded into %s: %s%s\n", done, done == 1 ? "" : "s",
                 options.output_dir.c_str(),
                 decode_byte_summary(run.bytes_in.load(), run.bytes_out.load()).c_str(),
                 skip_text.c_str());
  }
  return 0;
}

// Makes the output folder when it is missing; false after saying why it cannot be used.
bool make_output_dir(const std::string& dir) {
  const std::string e = make_output_folder(dir);
  if (e.empty()) return true;
  std::fprintf(stderr, "abic: %s: %s\n", dir.c_str(), e.c_str());
  return false;
}

// Runs the rows of the plan on the workers, with the progress bar; returns the exit status.
int run_jobs(const DecodeOptions& options, Plan& plan, size_t total) {
  if (!make_output_dir(options.output_dir)) return 1;
  std::string json_error;
  JsonLines json(1);
  Progress progress(total, !options.quiet);
  DecodeRun run{options, plan, decode_settings(options, Road::file_list), json, progress};
  run_workers(worker_count(options.jobs, total), [&run]() {
    for (PlannedRow job; run.plan.next(job);) decode_and_report(run, job);
  });
  progress.finish();
  json_error = json.error();
  return report_decode(run, json_error);
}

}  // namespace

int run_folder_decode(const DecodeOptions& options) {
  const std::string ext = output_extension_of(options.to);
  for (const std::string& f : options.files) {
    if (f == "-") throw UsageError("--output-dir decodes named files only, not standard input (-)");
  }
  if (options.height > 0 && options.width == 0) {
    throw UsageError("--height alone is not enough: give --width too, or neither to find both");
  }
  Plan plan(options.files, static_cast<int32_t>(options.width),
            static_cast<int32_t>(options.height), options.grey, options.output_dir, ext);
  return run_jobs(options, plan, options.files.size());
}

}  // namespace abic::tool
