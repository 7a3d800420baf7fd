// A manifest decode as its workers share it: the plan they take rows from, the settings, the
// counts of the summary and the --json line of a row, so that the rows of no document
// (batch_decode.cpp) and the documents (batch_documents.cpp) are decoded and reported alike.
#ifndef ABIC_TOOLS_MANIFEST_RUN_H
#define ABIC_TOOLS_MANIFEST_RUN_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../archive/page_tasks.h"
#include "../../archive/plan.h"
#include "documents.h"
#include "json.h"
#include "options.h"
#include "progress.h"

namespace abic::tool {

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
  std::vector<imageio::CodedPage> pages;
  std::vector<ocr::PageText> texts;
  std::vector<char> held;
  bool can_write = true;
  size_t done = 0;  // pages done
};

// What the workers of a manifest decode share.
struct ManifestRun {
  const DecodeOptions& options;
  archive::Plan& plan;
  DecodeSettings settings;
  JsonLines& json;
  Progress& progress;
  std::filesystem::path folder;   // the manifest's, by which its rows name their files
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
  std::vector<std::string> outputs{};
  DocumentFormat format = DocumentFormat::tiff;
  std::unique_ptr<PageTasks> tasks{};
  std::vector<std::unique_ptr<OpenDocument>> open{};  // the documents being worked on
  bool carries_dpi = false;                           // the outputs are TIFF or PDF
};

// The --json line of one row.
// `dpi`: the resolution the output carries, when it carries one; `document` and `page` (from 1)
// for a page of a document.
JsonObject row_json(const archive::PlannedRow& job, const std::string& error,
                    const std::string& notice, int64_t bytes_out, double seconds,
                    const PageDpi* dpi, const std::string& document = {}, size_t page = 0,
                    int32_t padding = 0, const char* status = nullptr);

// "1 page" or "N pages" (any noun whose plural takes an s).
std::string counted(size_t n, const std::string& noun);

// Before the workers start: claims each document's file (before any row's, in the manifest's
// order), leaves those that exist as they are with --skip-existing (each of their rows counted as
// skipped), and hands out the pages of the others as the workers' tasks, in `format`.
void plan_documents(ManifestRun& run, DocumentFormat format);

// A worker's share of the documents: takes their pages until none is left, decoding (and with
// --ocr recognising) each; the worker that ends a document's last page writes it and reports
// every row of it (its line on standard error when it has one, its JSON line, the progress).
void decode_documents(ManifestRun& run);

// How a manifest decode to documents went, on standard error; returns the exit status (1 when
// any row is bad).
int report_documents(const DecodeOptions& options, const std::string& name, size_t rows,
                     const ManifestRun& run);

}  // namespace abic::tool

#endif
