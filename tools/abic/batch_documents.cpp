// abic decode --manifest --to pdf|tif: the documents of a manifest, each decoded by one worker
// into pages held coded, written as one file (or, by default, not at all when a page is bad),
// and each of its rows reported; and the summary of a decode to documents.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "../../imageio/output_file.h"
#include "../../imageio/whole_output.h"
#include "host_codec.h"
#include "manifest_run.h"
#include "pdf_writer.h"

namespace abic::tool {

using namespace abic::archive;

using namespace abic::imageio;

namespace {

namespace fs = std::filesystem;

// The page a document's row is, for a message: "page N" by its number, or by its place in the
// document when the rows give none.
std::string page_words(const DocumentRow& r, size_t place) {
  return "page " + std::to_string(r.page > 0 ? r.page : static_cast<int64_t>(place));
}

// What decoding the rows of a document came to: the pages held (and their recognised texts, with
// --ocr), and for each row its resolution, its notice and its own fault ("" for a good row).
struct DocumentPages {
  explicit DocumentPages(size_t n) : dpis(n), notices(n), errors(n) { pages.reserve(n); }
  std::vector<CodedPage> pages;
  std::vector<ocr::PageText> texts;
  std::vector<PageDpi> dpis;
  std::vector<std::string> notices;
  std::vector<std::string> errors;
};

// How a document went once its rows were decoded.
struct DocumentVerdict {
  std::string not_written;  // "" when the file was written
  size_t cause_line = 0;    // the line that kept it from being written
  size_t bad = 0;           // its bad rows
  int64_t bytes_out = -1;   // the file's size
};

// Decodes row `i` of `doc` on the decode road into a page, held (with its recognised text, with
// --ocr) while the document can still be written. Returns an empty string or the reason.
std::string decode_page(ManifestRun& run, const Document& doc, size_t i, DocumentFormat format,
                        bool can_write, DocumentPages& out) {
  const ManifestRow& row = doc.rows[i].row;
  const std::string input = (run.folder / row.file).string();
  const ImageHeader header{row.width, row.height, row.grey ? PixelKind::grey4 : PixelKind::bilevel};
  if (std::string e = check_step_size(header, run.settings); !e.empty()) return e;
  std::vector<uint8_t> data;
  if (std::string e = read_step_data(input, header, run.settings, data); !e.empty()) return e;
  out.dpis[i] = page_dpi(row.width, row.height, doc.rows[i].dpi, run.settings.dpi);
  CodedPage page;
  const bool ocr = run.settings.ocr && format == DocumentFormat::pdf;
  imageio::Image raster;  // held only while its page is recognised
  const decoding::DecodeResult decoded = decode_to_page(
      data, header, run.settings, load_pass, out.dpis[i].dpi, page,
      format == DocumentFormat::pdf ? pdf_page_coding() : imageio::BilevelCoding::group4, row.bytes,
      ocr ? &raster : nullptr);
  out.notices[i] = decode_notice(decoded, run.settings);
  if (!decoded.error.empty()) return decoded.error;
  ocr::PageText text;
  if (ocr && can_write) {
    if (std::string e = recognise_page(run.settings.ocr_lang, raster, out.dpis[i].dpi, text);
        !e.empty()) {
      return e;
    }
  }
  // A page is held only while the document can still be written.
  if (can_write) {
    out.pages.push_back(std::move(page));
    if (ocr) out.texts.push_back(std::move(text));
  }
  return {};
}

// Tries every row of the document, so that each bad row is found: by default a bad row lets
// the document hold no page (though every row is still tried); with --keep-good-pages the good
// ones stay.
void decode_pages(ManifestRun& run, const Document& doc, DocumentFormat format,
                  DocumentPages& out) {
  const bool keep_good = run.options.keep_good_pages;
  bool can_write = doc.error.empty();
  for (size_t i = 0; i < doc.rows.size(); ++i) {
    std::string& error = out.errors[i];
    error = doc.rows[i].error;
    if (error.empty()) {
      try {
        error = decode_page(run, doc, i, format, can_write, out);
      } catch (const std::exception& e) {
        error = e.what();
      }
      if (!error.empty()) error = (run.folder / doc.rows[i].row.file).string() + ": " + error;
    }
    if (!error.empty() && !keep_good) {
      can_write = false;
      out.pages.clear();
      out.texts.clear();
    }
  }
}

// Writes the document unless it cannot be written: its own fault, a bad row (by default), or no
// good page. A row that keeps it from being written carries the cause and is counted bad.
DocumentVerdict write_document(ManifestRun& run, const Document& doc, const std::string& output,
                               DocumentFormat format, DocumentPages& out) {
  const size_t n = doc.rows.size();
  std::vector<std::string>& errors = out.errors;
  DocumentVerdict v;
  for (const std::string& e : errors) v.bad += e.empty() ? 0 : 1;
  v.not_written = doc.error;
  v.cause_line = doc.bad_line;
  if (v.not_written.empty() && v.bad != 0 && !run.options.keep_good_pages) {
    v.cause_line = SIZE_MAX;
    for (size_t i = 0; i < n; ++i) {
      if (!errors[i].empty()) v.cause_line = std::min(v.cause_line, doc.rows[i].row.line);
    }
    v.not_written = "line " + std::to_string(v.cause_line) + " is bad";
  }
  if (v.not_written.empty() && v.bad == n) v.not_written = "none of its pages can be decoded";
  if (v.not_written.empty()) {
    v.not_written = write_document_file(output, format, out.pages, v.bytes_out,
                                        Placement::in_folder, out.texts);
    // The file could not be written: its first good row carries the cause, and is counted bad.
    for (size_t i = 0; i < n && !v.not_written.empty(); ++i) {
      if (errors[i].empty()) {
        errors[i] = v.not_written;
        v.cause_line = doc.rows[i].row.line;
        ++v.bad;
        break;
      }
    }
  }
  out.pages.clear();
  out.texts.clear();
  // The document's own fault is its line's: that row is counted bad, as its line says.
  if (!v.not_written.empty() && !doc.error.empty()) {
    for (size_t i = 0; i < n; ++i) {
      if (doc.rows[i].row.line != v.cause_line) continue;
      if (errors[i].empty()) {
        errors[i] = doc.error;
        ++v.bad;
      } else {
        errors[i] += "; " + doc.error;
      }
    }
  }
  return v;
}

// Reports every row of a decoded document: a line for each bad row naming the document, the row
// and why (the page missing from it, when it was written without it), its JSON line and the
// progress.
void report_document_rows(ManifestRun& run, const Document& doc, const std::string& output,
                          const DocumentPages& out, const DocumentVerdict& v, double seconds) {
  const size_t n = doc.rows.size();
  const std::vector<std::string>& errors = out.errors;
  const bool written = v.not_written.empty();
  const std::string manifest = input_name(run.options.manifest);
  // What a left-out row's line says: the line that kept the document from being written, and why.
  std::string cause = v.not_written;
  for (size_t i = 0; i < n; ++i) {
    if (doc.rows[i].row.line == v.cause_line && !errors[i].empty()) cause = errors[i];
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
                std::to_string(v.cause_line) + ": " + cause;
      status = "left_out";
    } else if (!missing.empty()) {
      message = "written without " + missing;
    }
    if (status == "error") {
      lines = where + message + "\n";
    } else if (written && !out.notices[i].empty() && !run.options.quiet) {
      lines = "abic: " + manifest + ":" + std::to_string(row.line) + ": " +
              (run.folder / row.file).string() + ": " + out.notices[i] + "\n";
    }
    if (run.options.json) {
      PlannedRow job;
      job.row = row;
      job.input = row.error.empty() ? (run.folder / row.file).string() : std::string();
      job.output = output;
      run.json.write(row_json(job, status == "ok" ? std::string() : message,
                              message.empty() ? out.notices[i] : message, v.bytes_out, seconds,
                              &out.dpis[i], doc.name, i + 1, 0, status.c_str()));
    }
    run.progress.done(lines);
  }
}

}  // namespace

// Every row is tried, so that each bad row is found and counted as bad, and the rows the
// document leaves out because of another row are counted apart. By default a bad page leaves no
// file; with --keep-good-pages the document is written from its good pages.
void decode_document(ManifestRun& run, Document& doc, const std::string& output,
                     DocumentFormat format) {
  const auto start = std::chrono::steady_clock::now();
  const size_t n = doc.rows.size();
  DocumentPages out(n);
  decode_pages(run, doc, format, out);
  const DocumentVerdict v = write_document(run, doc, output, format, out);
  if (v.not_written.empty()) {
    ++run.documents_written;
    run.pages_written += n - v.bad;
    if (v.bad != 0) ++run.documents_partial;
  } else {
    ++run.documents_failed;
    run.left_out += n - v.bad;
  }
  run.failed += v.bad;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  report_document_rows(run, doc, output, out, v, seconds);
}

// Resuming: a document whose file exists (written whole, as every output) is left as it is, and
// each of its rows counted as skipped. Returns false when the document is to be decoded.
bool skip_document(ManifestRun& run, const Document& doc, const std::string& output) {
  if (!run.options.skip_existing || !doc.error.empty() || !imageio::output_is_whole(output)) {
    return false;
  }
  ++run.skipped_documents;
  for (size_t i = 0; i < doc.rows.size(); ++i) {
    ++run.skipped;
    if (run.options.json) {
      PlannedRow job;
      job.row = doc.rows[i].row;
      job.input = (run.folder / job.row.file).string();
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

}  // namespace abic::tool
