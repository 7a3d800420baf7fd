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

#include "../../archive/manifest.h"
#include "../../archive/manifest_documents.h"
#include "../../archive/names.h"
#include "../../archive/page_tasks.h"
#include "../../archive/worker_pool.h"
#include "../../decoding/decode_abic.h"
#include "../../decoding/row_sinks.h"
#include "../../imageio/byte_io.h"
#include "../../imageio/image.h"
#include "../../imageio/output_file.h"
#include "../../imageio/whole_output.h"
#include "commands.h"
#include "documents.h"
#include "host_codec.h"
#include "json.h"
#include "pdf_writer.h"
#include "progress.h"
#include "reports.h"

namespace abic::tool {

using namespace abic::archive;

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
// behind. A row's file must be a regular file (a FIFO would block the worker, a device never end),
// and the output is a file of the folder, never a link, FIFO or device found under its name.
std::string decode_row(const Job& job, const DecodeSettings& settings, int64_t& bytes_out,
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

namespace {

// The first pass over the manifest: notes the file of every row, so that no row's output can
// replace the ABIC file of another row, read before or after it, and counts the rows for the
// progress bar. Leaves the descriptor at the start again. Returns false after saying why.
// With `documents`, the rows that name a document are gathered there (columns from the header).
// With `json`, a manifest that cannot be read to its end still gives every row read its line.
bool index_rows(int fd, const std::string& name, bool json, const fs::path& folder,
                InputFiles& inputs, size_t& total, DocumentColumns& columns,
                std::unique_ptr<DocumentSet>* documents) {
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
      if (json) {
        JsonLines lines(1);
        write_unread_manifest_lines(fd, name, first.error(), "not decoded", lines);
      }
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
        ext_(ext),
        columns_(columns),
        documents_apart_(documents_apart),
        claims_(output_dir, inputs, total,
                [](size_t line) { return "line " + std::to_string(line); }) {}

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

  const fs::path& folder_;
  const std::string& ext_;
  const DocumentColumns& columns_;
  const bool documents_apart_;
  ManifestReader reader_;
  std::mutex mutex_;
  OutputClaims claims_;  // output names already taken, by line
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
  if (std::string e = claims_.claim(name, name, line); !e.empty()) return e;
  return claims_.replaces_input(claims_.path_of(name), line);
}

void RowQueue::name_files(Job& job) {
  const ManifestRow& row = job.row;
  job.input = (folder_ / row.file).string();
  const std::string stem = output_stem(row.file);
  if (stem.empty()) {
    job.error = "the file '" + row.file + "' has no name to give its output";
    return;
  }
  const std::string name = output_name(stem, ext_, row.grey);
  job.output = claims_.path_of(name);
  job.error = claims_.claim(name, name, row.line);
  if (job.error.empty()) job.error = claims_.replaces_input(job.output, row.line);
}

// The --json line of one row.
// `dpi`: the resolution the output carries, when it carries one; `document` and `page` (from 1)
// for a page of a document.
JsonObject row_json(const Job& job, const std::string& error, const std::string& notice,
                    int64_t bytes_out, double seconds, const PageDpi* dpi,
                    const std::string& document = {}, size_t page = 0, int32_t padding = 0,
                    const char* status = nullptr) {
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

// A document of the manifest while its pages are worked on, by any of the workers at once: what
// each row came to, by its place, and the pages held for the file.
struct OpenDocument {
  std::chrono::steady_clock::time_point start;
  // Whether the pages are recognised: with --ocr, for a PDF or text file, unless the document is
  // known before its pages are read not to be written (a fault of its own, or a bad row by
  // default). Otherwise every page that decodes is recognised, whatever the others come to, so
  // that which rows are reported bad does not depend on the order the workers reach them.
  bool recognise = false;
  std::mutex mutex;  // over what follows
  std::vector<PageDpi> dpis;
  std::vector<std::string> notices;
  std::vector<std::string> errors;  // each row's own fault, "" for a good row
  // The pages held, by place (a text file holds their texts alone): none once the document cannot
  // be written, though every row is still tried.
  std::vector<CodedPage> pages;
  std::vector<ocr::PageText> texts;
  std::vector<char> held;
  bool can_write = true;
  size_t done = 0;  // pages done
};

// What the workers of a manifest decode share.
struct ManifestRun {
  const DecodeOptions& options;
  RowQueue& queue;
  DecodeSettings settings;
  JsonLines& json;
  Progress& progress;
  std::atomic<size_t> failed{0};  // bad rows: each failed by its own fault
  // Documents: those written (and of them, those written without some bad pages), those not
  // written, the pages they hold, and the good rows left out with a document not written.
  std::atomic<size_t> documents_written{0};
  std::atomic<size_t> documents_partial{0};
  std::atomic<size_t> documents_failed{0};
  std::atomic<size_t> pages_written{0};
  std::atomic<size_t> left_out{0};
  std::atomic<size_t> singles_written{0};    // rows of no document, each written as its own file
  std::atomic<size_t> skipped{0};            // rows, those of skipped documents among them
  std::atomic<size_t> skipped_documents{0};  // documents left as they were
  std::atomic<uint64_t> bytes_in{0};         // of the ABIC files decoded
  std::atomic<uint64_t> bytes_out{0};        // of their outputs
  // The documents, before the rows of their own: their pages shared among the workers (tasks),
  // each written by the worker that finishes its last page, as the document format says, into
  // its output file.
  std::vector<Document>* documents = nullptr;
  const std::vector<std::string>* outputs = nullptr;
  DocumentFormat format = DocumentFormat::tiff;
  std::unique_ptr<PageTasks> tasks{};
  std::vector<std::unique_ptr<OpenDocument>> open{};  // the documents being worked on
  bool carries_dpi = false;                           // the outputs are TIFF or PDF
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

// "1 page" or "N pages" (any noun whose plural takes an s).
std::string counted(size_t n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// The page a document's row is, for a message: "page N" by its number, or by its place in the
// document when the rows give none.
std::string page_words(const DocumentRow& r, size_t place) {
  return "page " + std::to_string(r.page > 0 ? r.page : static_cast<int64_t>(place));
}

// The progress bar's words for a document at work: its stage, and how many of its pages are done.
std::string stage_words(const Document& doc, const char* stage, size_t done) {
  std::string words = imageio::quoted_name(doc.name) + ": " + stage;
  if (done < doc.rows.size()) {
    words += " " + std::to_string(done) + "/" + std::to_string(doc.rows.size()) + " pages";
  }
  return words;
}

// Makes what the pages of a document share, before any of them is worked on.
void open_document(ManifestRun& run, size_t index) {
  const Document& doc = (*run.documents)[index];
  const size_t n = doc.rows.size();
  auto work = std::make_unique<OpenDocument>();
  work->start = std::chrono::steady_clock::now();
  work->can_write = doc.error.empty();
  if (!run.options.keep_good_pages) {
    for (const DocumentRow& r : doc.rows) {
      if (!r.error.empty()) work->can_write = false;
    }
  }
  work->recognise = run.settings.ocr && run.format != DocumentFormat::tiff && work->can_write;
  work->dpis.resize(n);
  work->notices.resize(n);
  work->errors.resize(n);
  work->pages.resize(n);
  work->texts.resize(run.settings.ocr ? n : 0);
  work->held.assign(n, 0);
  run.open[index] = std::move(work);
  run.progress.stage(index,
                     stage_words(doc, run.open[index]->recognise ? "recognising" : "decoding", 0));
}

// Decodes (and with --ocr recognises) the page at `place` of a document and keeps what it came
// to. A page is held only while the document can still be written; the first bad row drops them
// all, by default.
void decode_document_page(ManifestRun& run, size_t index, size_t place) {
  const Document& doc = (*run.documents)[index];
  OpenDocument& work = *run.open[index];
  const fs::path folder =
      fs::path(run.options.manifest == "-" ? "" : run.options.manifest).parent_path();
  const ManifestRow& row = doc.rows[place].row;
  std::string error = doc.rows[place].error;
  PageDpi dpi;
  std::string notice;
  CodedPage page;
  ocr::PageText text;
  if (error.empty()) {
    const std::string input = (folder / row.file).string();
    try {
      const ImageHeader header{row.width, row.height,
                               row.grey ? PixelKind::grey4 : PixelKind::bilevel};
      error = check_step_size(header, run.settings);
      std::vector<uint8_t> data;
      if (error.empty()) error = read_step_data(input, header, run.settings, data);
      if (error.empty()) {
        dpi = page_dpi(row.width, row.height, doc.rows[place].dpi, run.settings.dpi);
        imageio::Image raster;  // held only while its page is recognised
        const decoding::DecodeResult decoded = decode_to_page(
            data, header, run.settings, load_pass, dpi.dpi, page,
            run.format == DocumentFormat::pdf ? pdf_page_coding() : imageio::BilevelCoding::group4,
            row.bytes, work.recognise ? &raster : nullptr);
        data = {};
        error = decoded.error;
        notice = decode_notice(decoded, run.settings);
        if (error.empty() && work.recognise) {
          error = recognise_page(run.settings.ocr_lang, raster, dpi.dpi, text);
        }
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!error.empty()) error = input + ": " + error;
  }
  std::lock_guard<std::mutex> lock(work.mutex);
  work.dpis[place] = dpi;
  work.notices[place] = notice;
  work.errors[place] = error;
  if (!error.empty() && !run.options.keep_good_pages) {
    work.can_write = false;
    work.pages.assign(work.pages.size(), CodedPage{});
    work.texts.assign(work.texts.size(), ocr::PageText{});
    work.held.assign(work.held.size(), 0);
  } else if (error.empty() && work.can_write) {
    if (run.format != DocumentFormat::text) work.pages[place] = std::move(page);
    if (!work.texts.empty()) work.texts[place] = std::move(text);
    work.held[place] = 1;
  }
  ++work.done;
  run.progress.stage(index,
                     stage_words(doc, work.recognise ? "recognising" : "decoding", work.done));
}

// Writes a document once every page of it is done, and reports it. Every row was tried, so that
// each bad row is found and counted as bad, and the rows the document leaves out because of
// another row are counted apart. By default a bad page leaves no file: a line for each bad row
// names the document, the row and why. With --keep-good-pages the document is written from its
// good pages, and a line for each bad row names the page missing from it. Every row of the
// document is reported (its JSON line, the progress).
void finish_document(ManifestRun& run, size_t index) {
  Document& doc = (*run.documents)[index];
  OpenDocument& work = *run.open[index];
  const std::string& output = (*run.outputs)[index];
  const DocumentFormat format = run.format;
  const auto start = work.start;
  const bool keep_good = run.options.keep_good_pages;
  const fs::path folder =
      fs::path(run.options.manifest == "-" ? "" : run.options.manifest).parent_path();
  const size_t n = doc.rows.size();
  std::vector<PageDpi>& dpis = work.dpis;
  std::vector<std::string>& notices = work.notices;
  std::vector<std::string>& errors = work.errors;
  std::vector<CodedPage> pages;
  std::vector<ocr::PageText> texts;  // with --ocr, one a held page
  for (size_t i = 0; i < n; ++i) {
    if (!work.held[i]) continue;
    if (format != DocumentFormat::text) pages.push_back(std::move(work.pages[i]));
    if (!work.texts.empty()) texts.push_back(std::move(work.texts[i]));
  }
  work.pages = {};
  work.texts = {};
  size_t bad = 0;
  for (const std::string& e : errors) bad += e.empty() ? 0 : 1;
  // Why the document is not written: its own fault, a bad row (by default), or no good page.
  std::string not_written = doc.error;
  size_t cause_line = doc.bad_line;
  if (not_written.empty() && bad != 0 && !keep_good) {
    cause_line = SIZE_MAX;
    for (size_t i = 0; i < n; ++i) {
      if (!errors[i].empty()) cause_line = std::min(cause_line, doc.rows[i].row.line);
    }
    not_written = "line " + std::to_string(cause_line) + " is bad";
  }
  if (not_written.empty() && bad == n) not_written = "none of its pages can be decoded";
  int64_t bytes_out = -1;
  if (not_written.empty()) {
    run.progress.stage(index, stage_words(doc, "writing", n));
    not_written =
        write_document_file(output, format, pages, bytes_out, Placement::in_folder, texts);
    run.progress.end_stage(index);
    // The file could not be written: its first good row carries the cause, and is counted bad.
    for (size_t i = 0; i < n && !not_written.empty(); ++i) {
      if (errors[i].empty()) {
        errors[i] = not_written;
        cause_line = doc.rows[i].row.line;
        ++bad;
        break;
      }
    }
  }
  pages.clear();
  texts.clear();
  const bool written = not_written.empty();
  // The document's own fault is its line's: that row is counted bad, as its line says.
  if (!written && !doc.error.empty()) {
    for (size_t i = 0; i < n; ++i) {
      if (doc.rows[i].row.line != cause_line) continue;
      if (errors[i].empty()) {
        errors[i] = doc.error;
        ++bad;
      } else {
        errors[i] += "; " + doc.error;
      }
    }
  }
  if (written) {
    ++run.documents_written;
    run.pages_written += n - bad;
    if (bad != 0) ++run.documents_partial;
  } else {
    ++run.documents_failed;
    run.left_out += n - bad;
  }
  run.failed += bad;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string manifest = input_name(run.options.manifest);
  // What a left-out row's line says: the line that kept the document from being written, and why.
  std::string cause = not_written;
  for (size_t i = 0; i < n; ++i) {
    if (doc.rows[i].row.line == cause_line && !errors[i].empty()) cause = errors[i];
  }
  std::string missing;  // the pages the written document lacks, for its rows' JSON lines
  for (size_t i = 0; i < n; ++i) {
    if (written && !errors[i].empty()) {
      missing += (missing.empty() ? "" : ", ") + page_words(doc.rows[i], i + 1);
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const ManifestRow& row = doc.rows[i].row;
    const std::string where = "abic: " + manifest + ":" + std::to_string(row.line) + ": document " +
                              imageio::quoted_name(doc.name) + ": ";
    std::string lines, message, status = "ok";
    if (!errors[i].empty() && written) {
      message = page_words(doc.rows[i], i + 1) + " is missing from " +
                imageio::quoted_name(output) + ": " + errors[i];
      status = "error";
    } else if (!errors[i].empty()) {
      message = errors[i] + "; " + imageio::quoted_name(output) + " was not written";
      status = "error";
    } else if (!written) {
      message = imageio::quoted_name(output) + " was not written: line " +
                std::to_string(cause_line) + ": " + cause;
      status = "left_out";
    } else if (!missing.empty()) {
      message = "written without " + missing;
    }
    if (status == "error") {
      lines = where + message + "\n";
    } else if (written && !notices[i].empty() && !run.options.quiet) {
      lines = "abic: " + manifest + ":" + std::to_string(row.line) + ": " +
              (folder / row.file).string() + ": " + notices[i] + "\n";
    }
    if (run.options.json) {
      Job job;
      job.row = row;
      job.input = row.error.empty() ? (folder / row.file).string() : std::string();
      job.output = output;
      run.json.write(row_json(job, status == "ok" ? std::string() : message,
                              message.empty() ? notices[i] : message, bytes_out, seconds,
                              run.carries_dpi ? &dpis[i] : nullptr, doc.name, i + 1, 0,
                              status.c_str()));
    }
    run.progress.done(lines);
  }
  run.progress.end_stage(index);  // when it was not written
  run.open[index].reset();
  doc.rows.clear();
  doc.rows.shrink_to_fit();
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
  if (!run.options.skip_existing || !doc.error.empty() || !imageio::output_is_whole(output)) {
    return false;
  }
  ++run.skipped_documents;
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
          row_json(job, {}, "the output exists", -1, 0.0, nullptr, doc.name, i + 1, 0, "skipped"));
    }
    run.progress.done(i == 0 && run.options.verbose
                          ? "abic: document " + imageio::quoted_name(doc.name) +
                                ": skipped: " + imageio::quoted_name(output) + " exists\n"
                          : "");
  }
  return true;
}

// How a manifest decode to documents went, each count by its own name: the files written (the
// documents, and the rows of no document as files of their own), the pages they hold, the bad
// rows, the good rows left out because another row kept their document from being written, and
// what was skipped. Returns the exit status: 1 when any row is bad.
int report_documents(const DecodeOptions& options, const std::string& name, size_t rows,
                     const ManifestRun& run) {
  const size_t documents = run.documents_written.load(), singles = run.singles_written.load();
  const size_t bad = run.failed.load(), left_out = run.left_out.load();
  const size_t failed_documents = run.documents_failed.load();
  const size_t partial = run.documents_partial.load(), skipped = run.skipped.load();
  if (bad == 0 && options.quiet) return 0;
  std::string text = "abic: " + name + ": " + counted(rows, "row") + ": " +
                     counted(documents + singles, "file") + " written into " + options.output_dir +
                     " (" + counted(documents, "document") + ", " + counted(singles, "file") +
                     " of one row; " + counted(run.pages_written.load() + singles, "page") + ")";
  if (bad != 0) text += "; " + counted(bad, "bad row");
  if (partial != 0) {
    text += "; " + counted(partial, "document") + " written without " +
            (partial == 1 ? "its" : "their") + " bad pages";
  }
  if (failed_documents != 0) {
    text += "; " + counted(failed_documents, "document") + " not written";
    if (left_out != 0) {
      text += ", " + counted(left_out, "row") + " left out with " +
              (failed_documents == 1 ? "it" : "them");
    }
  }
  if (skipped != 0) {
    text += "; " + counted(skipped, "row") + " skipped as " +
            (skipped == 1 ? "it exists" : "they exist");
  }
  std::fprintf(stderr, "%s\n", text.c_str());
  return bad == 0 ? 0 : 1;
}

// Says how a manifest decode went; returns the exit status.
int report_manifest(const DecodeOptions& options, const RowQueue& queue, size_t bad,
                    const std::string& json_error, bool documents, const ManifestRun& run) {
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
bool make_output_dir(const DecodeOptions& options, RowQueue& queue) {
  std::error_code made;
  fs::create_directories(options.output_dir, made);
  if (fs::is_directory(options.output_dir)) return true;
  const std::string e = made ? "cannot create the output folder: " + made.message()
                             : std::string("this is not a folder");
  std::fprintf(stderr, "abic: %s: %s\n", options.output_dir.c_str(), e.c_str());
  JsonLines json(1);
  for (Job job; options.json && json.error().empty() && queue.next(job);) {
    json.write(row_json(job, options.output_dir + ": " + e, "", -1, 0, nullptr));
  }
  return false;
}

// Names and claims each document's file, DIR/DOCUMENT.EXT, before any row's, in the manifest's
// order; a document whose name cannot be had fails at its first row. Returns the files' paths.
std::vector<std::string> claim_documents(std::vector<Document>& documents, RowQueue& queue,
                                         const std::string& output_dir, const std::string& ext) {
  std::vector<std::string> outputs;
  for (Document& doc : documents) {
    const std::string name = doc.name + "." + ext;
    std::string e = check_document_name(doc.name);
    if (e.empty()) e = queue.claim(name, doc.first_line());
    if (!e.empty() && doc.error.empty()) {
      doc.error = e;
      doc.bad_line = doc.first_line();
    }
    outputs.push_back((fs::path(output_dir) / name).string());
  }
  return outputs;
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
  InputFiles inputs;
  size_t total = 0;
  DocumentColumns columns;
  std::unique_ptr<DocumentSet> documents;
  if (!index_rows(manifest_fd, manifest_name, options.json, folder, inputs, total, columns,
                  documents_wanted ? &documents : nullptr)) {
    return 1;
  }
  RowQueue queue(folder, options.output_dir, ext, inputs, total, columns, documents != nullptr);
  if (std::string e = queue.open(manifest_fd, manifest_name); !e.empty()) {
    std::fprintf(stderr, "abic: %s\n", e.c_str());
    return 1;
  }
  if (!make_output_dir(options, queue)) return 1;
  size_t bad = 0;
  std::string json_error;
  {
    JsonLines json(1);
    Progress progress(total, !options.quiet);
    ManifestRun run{options, queue, decode_settings(options, Road::manifest), json, progress};
    run.carries_dpi = documents_wanted && format != DocumentFormat::text;
    // Each document's file is named and claimed before any row's, in the manifest's order.
    std::vector<std::string> outputs;
    if (documents != nullptr) {
      run.documents = &documents->documents();
      outputs = claim_documents(documents->documents(), queue, options.output_dir, ext);
    }
    if (documents != nullptr) {
      // A document left as it is has no pages to work on.
      std::vector<size_t> pages;
      for (size_t i = 0; i < run.documents->size(); ++i) {
        Document& doc = (*run.documents)[i];
        if (skip_document(run, doc, outputs[i])) {
          doc.rows.clear();
          doc.rows.shrink_to_fit();
        }
        pages.push_back(doc.rows.size());
      }
      run.outputs = &outputs;
      run.format = format;
      run.open.resize(run.documents->size());
      run.tasks = std::make_unique<PageTasks>(std::move(pages));
    }
    run_workers(worker_count(options.jobs, total), [&run]() {
      if (run.tasks != nullptr) {
        const auto open = [&run](size_t document) { open_document(run, document); };
        for (size_t document = 0, place = 0; run.tasks->next(document, place, open);) {
          decode_document_page(run, document, place);
          if (run.tasks->done(document)) finish_document(run, document);
        }
      }
      for (Job job; run.queue.next(job);) decode_and_report(run, job);
    });
    progress.finish();
    // Read whole once, then not (the file changed): the rows counted and not reached.
    if (!queue.error().empty() && options.json) {
      const size_t unread = total > queue.rows() ? total - queue.rows() : 0;
      json.write(not_reached_line(std::to_string(unread) + " rows counted are", queue.error()));
    }
    bad = run.failed.load();
    json_error = json.error();
    return report_manifest(options, queue, bad, json_error, documents != nullptr, run);
  }
}

}  // namespace abic::tool
