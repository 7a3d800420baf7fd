// abic decode --manifest: every row of a manifest decoded into a folder, in parallel, the rows
// of its documents (with --to pdf, tif or txt) by batch_documents.cpp; the rows come from the
// archive's plan, which names and claims every output once.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "../../archive/manifest.h"
#include "../../archive/plan.h"
#include "../../archive/worker_pool.h"
#include "../../decoding/decode_abic.h"
#include "../../imageio/image.h"
#include "../../imageio/output_file.h"
#include "../../imageio/whole_output.h"
#include "commands.h"
#include "documents.h"
#include "host_codec.h"
#include "json.h"
#include "manifest_run.h"
#include "progress.h"
#include "reports.h"

namespace abic::tool {

using namespace abic::archive;

using namespace abic::imageio;

namespace {

namespace fs = std::filesystem;

// Decodes one row into its output on the decode road. Returns an empty string or the reason;
// `bytes_out` gets the size of the image file written, `notice` what the size check had to say
// of data it let through and `padding` the zero bytes after the code string. The rows go from the
// decoder into the output's temporary file as they come, so a job holds the data and the decoder's
// raster but no second image; the size is checked on that same pass, and a failure leaves nothing
// behind. A row's file must be a regular file (a FIFO would block the worker, a device never end),
// and the output is a file of the folder, never a link, FIFO or device found under its name.
std::string decode_row(const PlannedRow& job, const DecodeSettings& settings, int64_t& bytes_out,
                       std::string& notice, PageDpi& dpi, int32_t& padding) {
  const ManifestRow& row = job.row;
  const PixelKind kind = row.grey ? PixelKind::grey4 : PixelKind::bilevel;
  const ImageHeader header{row.width, row.height, kind};
  if (std::string e = check_step_size(header, settings); !e.empty()) return e;
  dpi = page_dpi(row.width, row.height, job.dpi, settings.dpi);
  OutputChoice choice;
  if (std::string e = choose_output(kind, settings, choice); !e.empty()) return e;
  std::vector<uint8_t> data;
  if (std::string e = read_step_data(job.input, header, settings, data); !e.empty()) return e;
  decoding::DecodeResult decoded;
  if (std::string e = decode_output(data, header, settings, choice, job.output, dpi, true,
                                    row.bytes, decoded, bytes_out);
      !e.empty()) {
    return e;
  }
  notice = decode_notice(decoded, settings);
  padding = decoded.padding;
  return {};
}

}  // namespace

// The --json line of one row.
// `dpi`: the resolution the output carries, when it carries one; `document` and `page` (from 1)
// for a page of a document.
JsonObject row_json(const PlannedRow& job, const std::string& error, const std::string& notice,
                    int64_t bytes_out, double seconds, const PageDpi* dpi,
                    const std::string& document, size_t page, int32_t padding, const char* status) {
  const ManifestRow& row = job.row;
  JsonObject line;
  line.add("file", job.input.empty() ? (row.fields.empty() ? "" : row.fields[0]) : job.input);
  line.add("line", static_cast<int64_t>(row.line));
  if (!document.empty()) line.add("document", document).add("page", static_cast<int64_t>(page));
  if (!job.output.empty() && error.empty()) line.add("output", job.output);
  if (row.error.empty()) {
    line.add("width", int64_t{row.width})
        .add("height", int64_t{row.height})
        .add("kind", manifest_kind(row.grey));
  }
  if (dpi != nullptr && error.empty()) add_dpi_json(line, *dpi);
  if (const int64_t in = job.input.empty() ? -1 : file_size(job.input); in >= 0) {
    line.add("bytes_in", in);
  }
  if (bytes_out >= 0 && error.empty()) line.add("bytes_out", bytes_out);
  if (padding > 0 && error.empty()) line.add("padding", int64_t{padding});
  line.add("seconds", seconds)
      .add("status", status != nullptr ? status
                     : !error.empty()  ? "error"
                                       : "ok")
      .add("message", error.empty() ? notice : error);
  return line;
}

namespace {

// Decodes one row and reports it: a line on standard error when it failed or had a notice, and
// its JSON line.
void decode_and_report(ManifestRun& run, const PlannedRow& job) {
  const auto start = std::chrono::steady_clock::now();
  std::string error = job.error;
  int64_t bytes_out = -1;
  std::string notice;
  PageDpi dpi;
  int32_t padding = 0;
  // Resuming: only an output that is a whole file is left as it is; any other is decoded again.
  const bool skipped =
      error.empty() && run.options.skip_existing && imageio::output_is_whole(job.output);
  if (error.empty() && !skipped) {
    try {
      error = decode_row(job, run.settings, bytes_out, notice, dpi, padding);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string where =
      "abic: " + input_name(run.options.manifest) + ":" + std::to_string(job.row.line) + ": ";
  std::string lines;
  if (!error.empty()) {
    ++run.failed;
    lines = where + (job.input.empty() ? "" : job.input + ": ") + error + "\n";
  } else if (skipped) {
    ++run.skipped;
    notice = "the output exists";
    if (run.options.verbose) lines = where + job.input + ": skipped: " + job.output + " exists\n";
  } else {
    ++run.singles_written;
    run.bytes_in += static_cast<uint64_t>(std::max<int64_t>(file_size(job.input), 0));
    run.bytes_out += static_cast<uint64_t>(std::max<int64_t>(bytes_out, 0));
    if (!notice.empty() && !run.options.quiet) lines = where + job.input + ": " + notice + "\n";
    if (run.options.verbose) lines += where + job.input + ": -> " + job.output + "\n";
  }
  if (run.options.json) {
    run.json.write(row_json(job, error, notice, bytes_out, seconds,
                            run.carries_dpi && !skipped ? &dpi : nullptr, {}, 0, padding,
                            skipped ? "skipped" : nullptr));
  }
  run.progress.done(lines);
}

}  // namespace

// "1 page" or "N pages" (any noun whose plural takes an s).
std::string counted(size_t n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string decode_byte_summary(uint64_t in, uint64_t out) {
  char ratio[48] = "";
  if (in > 0 && out > 0) {
    std::snprintf(ratio, sizeof ratio, " (%.1f:1)",
                  static_cast<double>(out) / static_cast<double>(in));
  }
  return std::to_string(in) + " bytes of ABIC -> " + std::to_string(out) + " bytes" + ratio;
}

namespace {

// Says how a manifest decode went; returns the exit status.
int report_manifest(const DecodeOptions& options, const Plan& plan, size_t bad,
                    const std::string& json_error, bool documents, const ManifestRun& run) {
  const std::string name = input_name(options.manifest);
  const size_t rows = plan.taken();
  if (!plan.error().empty()) {
    std::fprintf(stderr, "abic: %s: the manifest cannot be read to its end after %zu rows: %s\n",
                 name.c_str(), rows, plan.error().c_str());
    return 1;
  }
  if (!json_error.empty()) {
    std::fprintf(stderr, "abic: %s\n", json_error.c_str());
    return 1;
  }
  if (documents) return report_documents(options, name, rows, run);
  const size_t skipped = run.skipped.load();
  const size_t skipped_documents = run.skipped_documents.load();
  // Skipped rows, and the documents among them when any was skipped.
  std::string skip_text =
      skipped == 0 ? "" : ", " + std::to_string(skipped) + " skipped as they exist";
  if (skipped_documents != 0) {
    skip_text += ", " + std::to_string(skipped_documents) + " document" +
                 (skipped_documents == 1 ? "" : "s") + " among them";
  }
  if (bad != 0) {
    if (bad + skipped == rows) {
      std::fprintf(stderr, "abic: %zu of %zu row%s of %s failed; none was decoded%s\n", bad, rows,
                   rows == 1 ? "" : "s", name.c_str(), skip_text.c_str());
    } else {
      std::fprintf(stderr,
                   "abic: %zu of %zu rows of %s failed; the others were decoded into %s%s\n", bad,
                   rows, name.c_str(), options.output_dir.c_str(), skip_text.c_str());
    }
    return 1;
  }
  if (!options.quiet) {
    const size_t done = rows - skipped;
    std::fprintf(stderr, "abic: %zu file%s decoded into %s: %s%s\n", done, done == 1 ? "" : "s",
                 options.output_dir.c_str(),
                 decode_byte_summary(run.bytes_in.load(), run.bytes_out.load()).c_str(),
                 skip_text.c_str());
  }
  return 0;
}

// Makes the output folder when it is missing; false after saying why it cannot be used, with
// every row's JSON line (though none was decoded).
bool make_output_dir(const DecodeOptions& options, Plan& plan) {
  const std::string e = make_output_folder(options.output_dir);
  if (e.empty()) return true;
  std::fprintf(stderr, "abic: %s: %s\n", options.output_dir.c_str(), e.c_str());
  JsonLines json(1);
  for (PlannedRow job; options.json && json.error().empty() && plan.next(job);) {
    json.write(row_json(job, options.output_dir + ": " + e, "", -1, 0, nullptr));
  }
  return false;
}

}  // namespace

int run_manifest_decode(const DecodeOptions& options) {
  if (options.output_dir.empty()) throw UsageError("--manifest needs --output-dir DIR");
  const std::string ext = output_extension_of(options.to);
  const std::string manifest_name = input_name(options.manifest);
  // PDF, TIFF and text outputs gather the rows of each document into one file.
  DocumentFormat format = DocumentFormat::tiff;
  if (text_format_named(ext)) format = DocumentFormat::text;
  const bool documents_wanted =
      format == DocumentFormat::text || document_format_named(ext, format);
  if (options.keep_good_pages && !documents_wanted) {
    throw UsageError(
        "--keep-good-pages belongs with --to pdf or tif, or txt, which write documents");
  }
  int manifest_fd = -1;
  if (std::string e = open_manifest(options.manifest, manifest_fd); !e.empty()) {
    std::fprintf(stderr, "abic: %s\n", e.c_str());
    return 1;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{manifest_fd};
  const fs::path folder = fs::path(options.manifest == "-" ? "" : options.manifest).parent_path();
  Plan plan(folder, options.output_dir, ext,
            documents_wanted ? DocumentRows::apart : DocumentRows::none);
  if (std::string e = plan.index(manifest_fd, manifest_name); !e.empty()) {
    std::fprintf(stderr, "abic: %s\n", e.c_str());
    // With --json, a manifest that cannot be read to its end still gives every row read its line.
    if (!plan.unread().empty() && options.json) {
      JsonLines lines(1);
      write_unread_manifest_lines(manifest_fd, manifest_name, plan.unread(), "not decoded", lines);
    }
    return 1;
  }
  if (std::string e = plan.open(manifest_fd, manifest_name); !e.empty()) {
    std::fprintf(stderr, "abic: %s\n", e.c_str());
    return 1;
  }
  if (!make_output_dir(options, plan)) return 1;
  const size_t total = plan.counted();
  JsonLines json(1);
  Progress progress(total, !options.quiet);
  ManifestRun run{options, plan, decode_settings(options, Road::manifest), json, progress, folder};
  run.carries_dpi = documents_wanted && format != DocumentFormat::text;
  plan_documents(run, format);
  run_workers(worker_count(options.jobs, total), [&run]() {
    decode_documents(run);
    for (PlannedRow job; run.plan.next(job);) decode_and_report(run, job);
  });
  progress.finish();
  // Read whole once, then not (the file changed): the rows counted and not reached.
  if (!plan.error().empty() && options.json) {
    const size_t unread = total > plan.taken() ? total - plan.taken() : 0;
    json.write(not_reached_line(std::to_string(unread) + " rows counted are", plan.error()));
  }
  return report_manifest(options, plan, run.failed.load(), json.error(), run.documents != nullptr,
                         run);
}

}  // namespace abic::tool
