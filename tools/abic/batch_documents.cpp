// abic decode --manifest --to pdf|tif|txt: the documents of a manifest, their pages shared among
// the workers (archive::PageTasks) and held coded (or, for text, their recognised texts alone),
// each written as one file by the worker that ends its last page (or, by default, not at all when
// a page is bad), and each of its rows reported; and the summary of a decode to documents.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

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

// How a document went once its rows were decoded.
struct DocumentVerdict {
  std::string not_written;  // "" when the file was written
  size_t cause_line = 0;    // the line that kept it from being written
  size_t bad = 0;           // its bad rows
  int64_t bytes_out = -1;   // the file's size
};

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
  const char* stage = work->recognise ? "recognising" : "decoding";
  run.open[index] = std::move(work);
  run.progress.stage(index, stage_words(doc, stage, 0));
}

// Decodes row `i` of `doc` on the decode road into a page, and with `recognise` reads its text.
// Returns an empty string or the reason; `dpi` and `notice` are set once the data is read.
std::string decode_page(ManifestRun& run, const Document& doc, size_t i, bool recognise,
                        CodedPage& page, ocr::PageText& text, PageDpi& dpi, std::string& notice) {
  const ManifestRow& row = doc.rows[i].row;
  const std::string input = (run.folder / row.file).string();
  const ImageHeader header{row.width, row.height, row.grey ? PixelKind::grey4 : PixelKind::bilevel};
  if (std::string e = check_step_size(header, run.settings); !e.empty()) return e;
  std::vector<uint8_t> data;
  if (std::string e = read_step_data(input, header, run.settings, data); !e.empty()) return e;
  dpi = page_dpi(row.width, row.height, doc.rows[i].dpi, run.settings.dpi);
  imageio::Image raster;  // held only while its page is recognised
  const decoding::DecodeResult decoded = decode_to_page(
      data, header, run.settings, load_pass, dpi.dpi, page,
      run.format == DocumentFormat::pdf ? pdf_page_coding() : imageio::BilevelCoding::group4,
      row.bytes, recognise ? &raster : nullptr);
  data = {};
  notice = decode_notice(decoded, run.settings);
  if (!decoded.error.empty()) return decoded.error;
  if (recognise) return recognise_page(run.settings.ocr_lang, raster, dpi.dpi, text);
  return {};
}

// Decodes (and with --ocr recognises) the page at `place` of a document and keeps what it came
// to. A page is held only while the document can still be written; the first bad row drops them
// all, by default.
void decode_document_page(ManifestRun& run, size_t index, size_t place) {
  const Document& doc = (*run.documents)[index];
  OpenDocument& work = *run.open[index];
  std::string error = doc.rows[place].error;
  PageDpi dpi;
  std::string notice;
  CodedPage page;
  ocr::PageText text;
  if (error.empty()) {
    try {
      error = decode_page(run, doc, place, work.recognise, page, text, dpi, notice);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!error.empty()) error = (run.folder / doc.rows[place].row.file).string() + ": " + error;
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

// Writes the document from its held pages unless it cannot be written: its own fault, a bad row
// (by default), or no good page. A row that keeps it from being written carries the cause and is
// counted bad.
DocumentVerdict write_document(ManifestRun& run, size_t index) {
  const Document& doc = (*run.documents)[index];
  OpenDocument& work = *run.open[index];
  const size_t n = doc.rows.size();
  std::vector<std::string>& errors = work.errors;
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
    std::vector<CodedPage> pages;
    std::vector<ocr::PageText> texts;  // with --ocr, one a held page
    for (size_t i = 0; i < n; ++i) {
      if (!work.held[i]) continue;
      if (run.format != DocumentFormat::text) pages.push_back(std::move(work.pages[i]));
      if (!work.texts.empty()) texts.push_back(std::move(work.texts[i]));
    }
    work.pages = {};
    work.texts = {};
    run.progress.stage(index, stage_words(doc, "writing", n));
    v.not_written = write_document_file(run.outputs[index], run.format, pages, v.bytes_out,
                                        Placement::in_folder, texts);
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
  run.progress.end_stage(index);
  work.pages = {};
  work.texts = {};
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
                          const OpenDocument& out, const DocumentVerdict& v, double seconds) {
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
                              run.carries_dpi ? &out.dpis[i] : nullptr, doc.name, i + 1, 0,
                              status.c_str()));
    }
    run.progress.done(lines);
  }
}

// Writes a document once every page of it is done, and reports it. Every row was tried, so that
// each bad row is found and counted as bad, and the rows the document leaves out because of
// another row are counted apart. By default a bad page leaves no file; with --keep-good-pages the
// document is written from its good pages.
void finish_document(ManifestRun& run, size_t index) {
  Document& doc = (*run.documents)[index];
  const size_t n = doc.rows.size();
  const DocumentVerdict v = write_document(run, index);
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
      std::chrono::duration<double>(std::chrono::steady_clock::now() - run.open[index]->start)
          .count();
  report_document_rows(run, doc, run.outputs[index], *run.open[index], v, seconds);
  run.open[index].reset();
  doc.rows.clear();
  doc.rows.shrink_to_fit();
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

}  // namespace

void plan_documents(ManifestRun& run, DocumentFormat format) {
  run.format = format;
  run.documents = run.plan.documents();
  // Each document's file is named and claimed before any row's, in the manifest's order.
  run.outputs = run.plan.claim_documents();
  if (run.documents == nullptr) return;
  // A document left as it is has no pages to work on.
  std::vector<size_t> pages;
  for (size_t i = 0; i < run.documents->size(); ++i) {
    Document& doc = (*run.documents)[i];
    if (skip_document(run, doc, run.outputs[i])) {
      doc.rows.clear();
      doc.rows.shrink_to_fit();
    }
    pages.push_back(doc.rows.size());
  }
  run.open.resize(run.documents->size());
  run.tasks = std::make_unique<PageTasks>(std::move(pages));
}

void decode_documents(ManifestRun& run) {
  if (run.tasks == nullptr) return;
  const auto open = [&run](size_t document) { open_document(run, document); };
  for (size_t document = 0, place = 0; run.tasks->next(document, place, open);) {
    decode_document_page(run, document, place);
    if (run.tasks->done(document)) finish_document(run, document);
  }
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
