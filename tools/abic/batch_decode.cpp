// abic decode --manifest: every row of a manifest decoded into a folder, in parallel.
#include <fcntl.h>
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

#include "../../decoding/decode_abic.h"
#include "../../decoding/row_sinks.h"
#include "../../imageio/byte_io.h"
#include "../../imageio/image.h"
#include "../../imageio/output_file.h"
#include "batch_io.h"
#include "commands.h"
#include "documents.h"
#include "host_codec.h"
#include "json.h"
#include "manifest.h"
#include "manifest_documents.h"
#include "pdf_writer.h"
#include "progress.h"
#include "worker_pool.h"

namespace abic::tool {

using namespace abic::imageio;

namespace {

namespace fs = std::filesystem;

// One row to decode.
struct Job {
  ManifestRow row;
  std::string input;       // the ABIC file, by the manifest's folder
  std::string output;      // DIR/STEM.EXT
  std::string error;       // set before decoding: the row is not decoded
  std::optional<Dpi> dpi;  // the row's own xdpi and ydpi
};

// Decodes one row into its output on the decode road. Returns an empty string or the reason;
// `bytes_out` gets the size of the image file written, `notice` what the size check had to say
// of data it let through and `padding` the zero bytes after the code string. The rows go from the
// decoder into the output's temporary file as they come, so a job holds the data and the decoder's
// raster but no second image; the size is checked on that same pass, and a failure leaves nothing
// behind.
std::string decode_row(const Job& job, const DecodeOptions& options, const ReadLimits& limits,
                       int64_t& bytes_out, std::string& notice, PageDpi& dpi, int32_t& padding) {
  const std::string& to = options.to;
  const ManifestRow& row = job.row;
  const PixelKind kind = row.grey ? PixelKind::grey4 : PixelKind::bilevel;
  if (std::string e = check_codec_size(row.width, row.height, kind); !e.empty()) return e;
  // The jobs running at once each hold an image of the row's size, whatever its data's length.
  if (std::string e = check_pixel_limit(row.width, row.height, limits); !e.empty()) return e;
  dpi = page_dpi(row.width, row.height, job.dpi, options.dpi);
  DocumentFormat document;
  if (document_format_named(to, document) && document == DocumentFormat::pdf) {
    // A PDF of one page: the page held coded, then the file written whole. As below, the row's
    // file is a regular file and the output a file of the folder.
    std::vector<uint8_t> data;
    if (std::string e =
            read_abic_data(job.input, data, abic_read_limit(row.width, row.height, row.grey), true);
        !e.empty()) {
      return e;
    }
    decoding::DecodeRequest request;
    request.header = {row.width, row.height, kind};
    request.search = decoding::SizeSearch::bounded;
    std::vector<CodedPage> pages(1);
    if (std::string e = decode_page(data, request, dpi.dpi, pages[0], notice); !e.empty()) {
      return e;
    }
    return write_document_file(job.output, DocumentFormat::pdf, pages, bytes_out,
                               Placement::in_folder);
  }
  OutputFormat format = row.grey ? OutputFormat::pgm : OutputFormat::pbm;
  if (!to.empty()) {
    if (std::string e = output_format_named(to, kind, format); !e.empty())
      return "--to " + to + ": " + e;
  }
  // A row's file must be a regular file: a FIFO would block the worker, a device never end.
  std::vector<uint8_t> data;
  if (std::string e =
          read_abic_data(job.input, data, abic_read_limit(row.width, row.height, row.grey), true);
      !e.empty()) {
    return e;
  }
  // The output is a file of the folder, never a link, FIFO or device found under its name.
  decoding::OutputFileSink sink(job.output, format, Placement::in_folder);
  if (format == OutputFormat::tiff) sink.set_resolution(resolution_of(dpi.dpi));
  decoding::DecodeRequest request;
  request.header = {row.width, row.height, kind};
  request.search = decoding::SizeSearch::bounded;
  const decoding::DecodeResult decoded = decoding::decode_abic(data, request, load_pass, sink);
  if (!decoded.ok()) return decoded.error;
  notice = decoded.notice;
  padding = decoded.padding;
  bytes_out = sink.bytes_written();
  return {};
}

// Copies what `fd` gives into an unnamed temporary file, so that a manifest from a pipe can be
// read twice. Returns the file's descriptor at its start, or -1 with the reason in `error`.
int spool(int fd, std::string& error) {
  std::FILE* tmp = std::tmpfile();
  if (tmp == nullptr) {
    error = std::string("cannot make a temporary file: ") + std::strerror(errno);
    return -1;
  }
  const int out = ::dup(::fileno(tmp));
  std::fclose(tmp);
  if (out < 0) {
    error = std::string("cannot make a temporary file: ") + std::strerror(errno);
    return -1;
  }
  std::vector<char> buffer(size_t{64} << 10);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::string("cannot be read: ") + std::strerror(errno);
      ::close(out);
      return -1;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error = std::string("cannot be kept in a temporary file: ") + std::strerror(errno);
        ::close(out);
        return -1;
      }
      done += w;
    }
  }
  if (::lseek(out, 0, SEEK_SET) != 0) {
    error = std::string("cannot reread its temporary file: ") + std::strerror(errno);
    ::close(out);
    return -1;
  }
  return out;
}

}  // namespace

int open_manifest(const std::string& manifest) {
  const std::string name = input_name(manifest);
  // A device (such as /dev/zero) may never end, and would be copied aside for ever: it is
  // refused before it is opened. A terminal on standard input ends where its user says.
  struct stat st;
  const bool is_stdin = manifest == "-";
  if ((is_stdin ? ::fstat(0, &st) : ::stat(manifest.c_str(), &st)) == 0 &&
      (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) && !(is_stdin && ::isatty(0))) {
    std::fprintf(stderr, "abic: %s: this is a device, not a file: its data may never end\n",
                 name.c_str());
    return -1;
  }
  int fd = -1;
  if (std::string e = open_input(manifest, fd); !e.empty()) {
    std::fprintf(stderr, "abic: %s: %s\n", name.c_str(), e.c_str());
    return -1;
  }
  if (manifest != "-" && file_size(manifest) >= 0) return fd;
  std::string e;
  const int spooled = spool(fd, e);
  if (fd != 0) ::close(fd);
  if (spooled < 0) std::fprintf(stderr, "abic: %s: %s\n", name.c_str(), e.c_str());
  return spooled;
}

namespace {

// The first pass over the manifest: notes the file of every row, so that no row's output can
// replace the ABIC file of another row, read before or after it, and counts the rows for the
// progress bar. Leaves the descriptor at the start again. Returns false after saying why.
// With `documents`, the rows that name a document are gathered there (columns from the header).
bool index_rows(int fd, const std::string& name, const fs::path& folder, InputFiles& inputs,
                size_t& total, DocumentColumns& columns, std::unique_ptr<DocumentSet>* documents) {
  total = 0;
  {
    ManifestReader first;
    if (std::string e = first.open_descriptor(fd, name); !e.empty()) {
      std::fprintf(stderr, "abic: %s\n", e.c_str());
      return false;
    }
    columns = DocumentColumns::of(first.header());
    if (documents != nullptr && columns.document >= 0) {
      *documents = std::make_unique<DocumentSet>(columns);
    }
    for (ManifestRow row; first.next(row);) {
      ++total;
      if (documents != nullptr && *documents != nullptr) (*documents)->add(row);
      FileId id;
      if (row.error.empty() && file_id((folder / row.file).string(), id)) inputs.add(id, row.line);
    }
    if (!first.error().empty()) {
      std::fprintf(stderr, "abic: %s: the manifest cannot be read to its end: %s\n", name.c_str(),
                   first.error().c_str());
      return false;
    }
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    std::fprintf(stderr, "abic: %s: the manifest cannot be read a second time: %s\n", name.c_str(),
                 std::strerror(errno));
    return false;
  }
  inputs.seal();
  if (documents != nullptr && *documents != nullptr) (*documents)->finish();
  return true;
}

// The rows of the manifest as the workers take them, read one at a time so that memory does not
// grow with the manifest, each with its files named: its ABIC file by the manifest's folder, its
// output DIR/STEM.EXT, unless another row's output or ABIC file has that name.
class RowQueue {
 public:
  // Rows that name a document are left to the documents when `documents_apart`; `columns` gives
  // each row's resolution.
  RowQueue(const fs::path& folder, const std::string& output_dir, const std::string& ext,
           const InputFiles& inputs, size_t total, const DocumentColumns& columns,
           bool documents_apart)
      : folder_(folder),
        output_dir_(output_dir),
        ext_(ext),
        inputs_(inputs),
        columns_(columns),
        documents_apart_(documents_apart),
        line_of_(total) {}

  std::string open(int fd, const std::string& name) { return reader_.open_descriptor(fd, name); }
  // Takes the next row; false when the manifest has no more. Any thread.
  bool next(Job& job);
  // Claims the output file `name` (in the output folder) for the document that starts on `line`;
  // returns an empty string or why the document cannot have it. Before the workers start.
  std::string claim(const std::string& name, size_t line);
  size_t rows() const { return rows_; }
  // Empty, or why the manifest could not be read to its end.
  const std::string& error() const { return reader_.error(); }

 private:
  // Names the row's files, or sets job.error.
  void name_files(Job& job);
  // Why an existing output would replace a row's ABIC file, or "".
  std::string replaces_input(const std::string& output, size_t line) const;

  const fs::path& folder_;
  const std::string& output_dir_;
  const std::string& ext_;
  const InputFiles& inputs_;
  const DocumentColumns& columns_;
  const bool documents_apart_;
  ManifestReader reader_;
  std::mutex mutex_;
  ClaimedNames line_of_;  // output names already taken, by line
  size_t rows_ = 0;
};

bool RowQueue::next(Job& job) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (;;) {
    if (!reader_.next(job.row)) return false;
    ++rows_;
    if (!documents_apart_ || columns_.document_of(job.row).empty()) break;
  }
  job.input.clear();
  job.output.clear();
  job.error = job.row.error;
  if (job.error.empty()) job.error = columns_.dpi_of(job.row, job.dpi);
  if (job.error.empty()) name_files(job);
  return true;
}

std::string RowQueue::claim(const std::string& name, size_t line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const size_t other = line_of_.claim(name, line); other != 0) {
    return "its output " + name + " is that of line " + std::to_string(other);
  }
  return replaces_input((fs::path(output_dir_) / name).string(), line);
}

std::string RowQueue::replaces_input(const std::string& output, size_t line) const {
  FileId id;
  if (!file_id(output, id)) return {};
  // An existing output that is the ABIC file of a row, also through a link, is left as it is:
  // replaced, that row would read this one's image, or nothing.
  if (const size_t found = inputs_.line_of(id); found != 0) {
    return found == line ? "its output " + output + " is its own ABIC file"
                         : "its output " + output + " is the ABIC file of line " +
                               std::to_string(found) + "; it is left as it is";
  }
  return {};
}

void RowQueue::name_files(Job& job) {
  const ManifestRow& row = job.row;
  job.input = (folder_ / row.file).string();
  const std::string stem = fs::path(row.file).stem().string();
  if (stem.empty()) {
    job.error = "the file '" + row.file + "' has no name to give its output";
    return;
  }
  const std::string name = stem + "." + (ext_.empty() ? (row.grey ? "pgm" : "pbm") : ext_);
  job.output = (fs::path(output_dir_) / name).string();
  if (const size_t other = line_of_.claim(name, row.line); other != 0) {
    job.error = "its output " + name + " is that of line " + std::to_string(other);
  } else {
    job.error = replaces_input(job.output, row.line);
  }
}

// The --json line of one row.
// `dpi`: the resolution the output carries, when it carries one; `document` and `page` (from 1)
// for a page of a document.
JsonObject row_json(const Job& job, const std::string& error, const std::string& notice,
                    int64_t bytes_out, double seconds, const PageDpi* dpi,
                    const std::string& document = {}, size_t page = 0, int32_t padding = 0,
                    bool skipped = false) {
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
      .add("status", !error.empty() ? "error"
                     : skipped      ? "skipped"
                                    : "ok")
      .add("message", error.empty() ? notice : error);
  return line;
}

// What the workers of a manifest decode share.
struct ManifestRun {
  const DecodeOptions& options;
  RowQueue& queue;
  ReadLimits limits;
  JsonLines& json;
  Progress& progress;
  std::atomic<size_t> failed{0};
  std::atomic<size_t> skipped{0};
  std::atomic<uint64_t> bytes_in{0};   // of the ABIC files decoded
  std::atomic<uint64_t> bytes_out{0};  // of their outputs
  // The documents, each taken whole by one worker, before the rows of their own.
  std::vector<Document>* documents = nullptr;
  std::atomic<size_t> next_document{0};
  bool carries_dpi = false;  // the outputs are TIFF or PDF
};

// Decodes one row and reports it: a line on standard error when it failed or had a notice, and
// its JSON line.
void decode_and_report(ManifestRun& run, const Job& job) {
  const auto start = std::chrono::steady_clock::now();
  std::string error = job.error;
  int64_t bytes_out = -1;
  std::string notice;
  PageDpi dpi;
  int32_t padding = 0;
  // Resuming: an output appears only when whole, so one that exists is complete.
  struct stat st;
  const bool skipped = error.empty() && run.options.skip_existing && !job.output.empty() &&
                       ::lstat(job.output.c_str(), &st) == 0;
  if (error.empty() && !skipped) {
    try {
      error = decode_row(job, run.options, run.limits, bytes_out, notice, dpi, padding);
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
    run.bytes_in += static_cast<uint64_t>(std::max<int64_t>(file_size(job.input), 0));
    run.bytes_out += static_cast<uint64_t>(std::max<int64_t>(bytes_out, 0));
    if (!notice.empty() && !run.options.quiet) lines = where + job.input + ": " + notice + "\n";
    if (run.options.verbose) lines += where + job.input + ": -> " + job.output + "\n";
  }
  if (run.options.json) {
    run.json.write(row_json(job, error, notice, bytes_out, seconds,
                            run.carries_dpi && !skipped ? &dpi : nullptr, {}, 0, padding, skipped));
  }
  run.progress.done(lines);
}

// Decodes every page of a document, holding them coded, and writes the document when all are
// whole; a bad page leaves no file, and one line names the document, the page's row and why.
// Every row of the document is reported (its JSON line, the progress).
void decode_document(ManifestRun& run, Document& doc, const std::string& output,
                     DocumentFormat format) {
  const auto start = std::chrono::steady_clock::now();
  const fs::path folder =
      fs::path(run.options.manifest == "-" ? "" : run.options.manifest).parent_path();
  std::vector<CodedPage> pages;
  std::vector<PageDpi> dpis(doc.rows.size());
  std::vector<std::string> notices(doc.rows.size());
  std::string error = doc.error;
  size_t bad_line = doc.bad_line;
  pages.reserve(doc.rows.size());
  for (size_t i = 0; i < doc.rows.size() && error.empty(); ++i) {
    const ManifestRow& row = doc.rows[i].row;
    Job job;
    job.row = row;
    job.input = (folder / row.file).string();
    job.dpi = doc.rows[i].dpi;
    try {
      const PixelKind kind = row.grey ? PixelKind::grey4 : PixelKind::bilevel;
      error = check_codec_size(row.width, row.height, kind);
      if (error.empty()) error = check_pixel_limit(row.width, row.height, run.limits);
      std::vector<uint8_t> data;
      if (error.empty()) {
        error =
            read_abic_data(job.input, data, abic_read_limit(row.width, row.height, row.grey), true);
      }
      if (error.empty()) {
        dpis[i] = page_dpi(row.width, row.height, job.dpi, run.options.dpi);
        decoding::DecodeRequest request;
        request.header = {row.width, row.height, kind};
        request.search = decoding::SizeSearch::bounded;
        pages.emplace_back();
        error = decode_page(data, request, dpis[i].dpi, pages.back(), notices[i]);
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!error.empty()) {
      error = job.input + ": " + error;
      bad_line = row.line;
    }
  }
  int64_t bytes_out = -1;
  if (error.empty()) {
    error = write_document_file(output, format, pages, bytes_out, Placement::in_folder);
    if (!error.empty()) bad_line = doc.first_line();
  }
  pages.clear();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string manifest = input_name(run.options.manifest);
  for (size_t i = 0; i < doc.rows.size(); ++i) {
    const ManifestRow& row = doc.rows[i].row;
    std::string lines;
    if (!error.empty() && row.line == bad_line) {
      lines = "abic: " + manifest + ":" + std::to_string(row.line) + ": document " + doc.name +
              ": " + error + "; " + output + " was not written\n";
    } else if (error.empty() && !notices[i].empty() && !run.options.quiet) {
      lines = "abic: " + manifest + ":" + std::to_string(row.line) + ": " +
              (folder / row.file).string() + ": " + notices[i] + "\n";
    }
    if (!error.empty()) ++run.failed;
    if (run.options.json) {
      Job job;
      job.row = row;
      job.input = row.error.empty() ? (folder / row.file).string() : std::string();
      job.output = output;
      const std::string message = error.empty()
                                      ? std::string()
                                      : "document " + doc.name + " was not written: line " +
                                            std::to_string(bad_line) + ": " + error;
      run.json.write(
          row_json(job, message, notices[i], bytes_out, seconds, &dpis[i], doc.name, i + 1));
    }
    run.progress.done(lines);
  }
}

}  // namespace

std::string decode_byte_summary(uint64_t in, uint64_t out) {
  char ratio[48] = "";
  if (in > 0 && out > 0) {
    std::snprintf(ratio, sizeof ratio, " (%.1f:1)",
                  static_cast<double>(out) / static_cast<double>(in));
  }
  return std::to_string(in) + " bytes of ABIC -> " + std::to_string(out) + " bytes" + ratio;
}

namespace {

// Resuming: a document whose file exists (written whole, as every output) is left as it is, and
// each of its rows counted as skipped. Returns false when the document is to be decoded.
bool skip_document(ManifestRun& run, const Document& doc, const std::string& output) {
  struct stat st;
  if (!run.options.skip_existing || !doc.error.empty() || ::lstat(output.c_str(), &st) != 0) {
    return false;
  }
  const fs::path folder =
      fs::path(run.options.manifest == "-" ? "" : run.options.manifest).parent_path();
  for (size_t i = 0; i < doc.rows.size(); ++i) {
    ++run.skipped;
    if (run.options.json) {
      Job job;
      job.row = doc.rows[i].row;
      job.input = (folder / job.row.file).string();
      job.output = output;
      run.json.write(
          row_json(job, {}, "the output exists", -1, 0.0, nullptr, doc.name, i + 1, 0, true));
    }
    run.progress.done(i == 0 && run.options.verbose
                          ? "abic: document " + doc.name + ": skipped: " + output + " exists\n"
                          : "");
  }
  return true;
}

// Says how a manifest decode went; returns the exit status.
int report_manifest(const DecodeOptions& options, const RowQueue& queue, size_t bad,
                    const std::string& json_error, size_t documents, const ManifestRun& run) {
  const std::string name = input_name(options.manifest);
  const size_t rows = queue.rows();
  if (!queue.error().empty()) {
    std::fprintf(stderr, "abic: %s: the manifest cannot be read to its end after %zu rows: %s\n",
                 name.c_str(), rows, queue.error().c_str());
    return 1;
  }
  if (!json_error.empty()) {
    std::fprintf(stderr, "abic: %s\n", json_error.c_str());
    return 1;
  }
  const size_t skipped = run.skipped.load();
  const std::string skip_text =
      skipped == 0 ? "" : ", " + std::to_string(skipped) + " skipped as they exist";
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
  if (!options.quiet && documents != 0) {
    std::fprintf(stderr, "abic: %zu row%s decoded into %s, %zu document%s among them\n", rows,
                 rows == 1 ? "" : "s", options.output_dir.c_str(), documents,
                 documents == 1 ? "" : "s");
  } else if (!options.quiet) {
    const size_t done = rows - skipped;
    std::fprintf(stderr, "abic: %zu file%s decoded into %s: %s%s\n", done, done == 1 ? "" : "s",
                 options.output_dir.c_str(),
                 decode_byte_summary(run.bytes_in.load(), run.bytes_out.load()).c_str(),
                 skip_text.c_str());
  }
  return 0;
}

// The extension of the outputs that --to names (lower case), or "" for pbm and pgm by the kind.
// Throws UsageError for a name that fits neither kind.
std::string output_extension(const std::string& to) {
  if (to.empty()) return {};
  if (lower(to) == "pdf") return "pdf";
  OutputFormat format;
  if (!output_format_named(to, PixelKind::bilevel, format).empty() &&
      !output_format_named(to, PixelKind::grey4, format).empty()) {
    std::string e = output_format_named(to, PixelKind::bilevel, format);
    throw UsageError("--to " + to + ": " + e);
  }
  return lower(to);
}

}  // namespace

int run_manifest_decode(const DecodeOptions& options) {
  if (options.output_dir.empty()) throw UsageError("--manifest needs --output-dir DIR");
  const std::string ext = output_extension(options.to);
  const std::string manifest_name = input_name(options.manifest);
  const int manifest_fd = open_manifest(options.manifest);
  if (manifest_fd < 0) return 1;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{manifest_fd};
  const fs::path folder = fs::path(options.manifest == "-" ? "" : options.manifest).parent_path();
  // PDF and TIFF outputs gather the rows of each document into one file.
  DocumentFormat format = DocumentFormat::tiff;
  const bool documents_wanted = document_format_named(ext, format);
  if (format == DocumentFormat::pdf && documents_wanted) {
    if (std::string e = ensure_pdf_writer(); !e.empty()) {
      std::fprintf(stderr, "abic: %s\n", e.c_str());
      return 1;
    }
  }
  InputFiles inputs;
  size_t total = 0;
  DocumentColumns columns;
  std::unique_ptr<DocumentSet> documents;
  if (!index_rows(manifest_fd, manifest_name, folder, inputs, total, columns,
                  documents_wanted ? &documents : nullptr)) {
    return 1;
  }
  RowQueue queue(folder, options.output_dir, ext, inputs, total, columns, documents != nullptr);
  if (std::string e = queue.open(manifest_fd, manifest_name); !e.empty()) {
    std::fprintf(stderr, "abic: %s\n", e.c_str());
    return 1;
  }
  std::error_code made;
  fs::create_directories(options.output_dir, made);
  if (!fs::is_directory(options.output_dir)) {
    const std::string e = made ? "cannot create the output folder: " + made.message()
                               : std::string("this is not a folder");
    std::fprintf(stderr, "abic: %s: %s\n", options.output_dir.c_str(), e.c_str());
    // Every row gets its line, though none was decoded.
    JsonLines json(1);
    for (Job job; options.json && json.error().empty() && queue.next(job);) {
      json.write(row_json(job, options.output_dir + ": " + e, "", -1, 0, nullptr));
    }
    return 1;
  }
  size_t bad = 0;
  std::string json_error;
  {
    StdoutAside aside;
    JsonLines json(aside.fd());
    Progress progress(total, !options.quiet);
    ManifestRun run{options, queue, {}, json, progress};
    run.limits.max_pixels = options.max_pixels != 0 ? options.max_pixels : kBatchMaxPixels;
    run.carries_dpi = documents_wanted;
    // Each document's file is named and claimed before any row's, in the manifest's order.
    std::vector<std::string> outputs;
    if (documents != nullptr) {
      run.documents = &documents->documents();
      for (Document& doc : documents->documents()) {
        const std::string name = doc.name + "." + ext;
        std::string e = check_document_name(doc.name);
        if (e.empty()) e = queue.claim(name, doc.first_line());
        if (!e.empty() && doc.error.empty()) {
          doc.error = e;
          doc.bad_line = doc.first_line();
        }
        outputs.push_back((fs::path(options.output_dir) / name).string());
      }
    }
    run_workers(worker_count(options.jobs, total), [&run, format, &outputs]() {
      if (run.documents != nullptr) {
        for (size_t i = run.next_document++; i < run.documents->size(); i = run.next_document++) {
          Document& doc = (*run.documents)[i];
          if (!skip_document(run, doc, outputs[i])) decode_document(run, doc, outputs[i], format);
          doc.rows.clear();
          doc.rows.shrink_to_fit();
        }
      }
      for (Job job; run.queue.next(job);) decode_and_report(run, job);
    });
    progress.finish();
    bad = run.failed.load();
    json_error = json.error();
    return report_manifest(options, queue, bad, json_error,
                           documents != nullptr ? documents->documents().size() : 0, run);
  }
}

}  // namespace abic::tool
