// A manifest decode as its workers share it: the plan they take rows from, the settings, the
// counts of the summary and the --json line of a row, so that the rows of no document
// (batch_decode.cpp) and the documents (batch_documents.cpp) are decoded and reported alike.
#ifndef ABIC_TOOLS_MANIFEST_RUN_H
#define ABIC_TOOLS_MANIFEST_RUN_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../../archive/plan.h"
#include "documents.h"
#include "json.h"
#include "options.h"
#include "progress.h"

namespace abic::tool {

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
  // The documents, each taken whole by one worker, before the rows of their own.
  std::vector<Document>* documents = nullptr;
  std::atomic<size_t> next_document{0};
  bool carries_dpi = false;  // the outputs are TIFF or PDF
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

// Resuming: a document whose file exists (written whole, as every output) is left as it is, and
// each of its rows counted as skipped. Returns false when the document is to be decoded.
bool skip_document(ManifestRun& run, const Document& doc, const std::string& output);

// Decodes every page of a document, holding them coded, and writes the document at `output`;
// every row of it is reported (its line on standard error when it has one, its JSON line, the
// progress).
void decode_document(ManifestRun& run, Document& doc, const std::string& output,
                     DocumentFormat format);

// How a manifest decode to documents went, on standard error; returns the exit status (1 when
// any row is bad).
int report_documents(const DecodeOptions& options, const std::string& name, size_t rows,
                     const ManifestRun& run);

}  // namespace abic::tool

#endif
