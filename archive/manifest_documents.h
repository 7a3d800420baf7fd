// The documents of a manifest: rows that name a `document` (and a `page`) are gathered by
// document, in page order, so that a manifest decode to PDF or TIFF writes each document as one
// file. A row's `xdpi` and `ydpi` give its page's resolution.
#ifndef ABIC_ARCHIVE_MANIFEST_DOCUMENTS_H
#define ABIC_ARCHIVE_MANIFEST_DOCUMENTS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../imageio/page_resolution.h"
#include "manifest.h"

namespace abic::archive {

// The places of the optional columns in a manifest's header, -1 where absent.
struct DocumentColumns {
  int document = -1;
  int page = -1;
  int xdpi = -1;
  int ydpi = -1;

  static DocumentColumns of(const std::vector<std::string>& header);
  // The row's document name ("" for none).
  std::string document_of(const ManifestRow& row) const;
  // The row's own resolution: both of xdpi and ydpi, or neither. Returns an empty string or the
  // reason the fields cannot be read.
  std::string dpi_of(const ManifestRow& row, std::optional<imageio::Dpi>& dpi) const;
};

// One page of a document as its manifest row gives it.
struct DocumentRow {
  ManifestRow row;
  int64_t page = 0;  // 0: no page number (or none that can be read)
  std::optional<imageio::Dpi> dpi;
  std::string error;  // the row cannot be used: its page is bad
};

struct Document {
  std::string name;
  std::vector<DocumentRow> rows;  // in page order once put_in_order() has run
  // Set: the document as a whole cannot be written (its pages' numbers clash, its name cannot be
  // a file's), whatever its rows hold; `bad_line` is the line that says so. A bad row of its own
  // is the row's error, not the document's.
  std::string error;
  size_t bad_line = 0;

  // Orders the rows by page, judged by the rows that are not bad: every one must give a page
  // number, each number once, or none does (then the rows keep the manifest's order). Sets error
  // when they do not. Bad rows go by the page number they give, if any.
  void put_in_order();

  size_t first_line() const { return rows.empty() ? 0 : rows.front().row.line; }
};

// The documents of a manifest in the order their first rows come in it.
class DocumentSet {
 public:
  explicit DocumentSet(const DocumentColumns& columns) : columns_(columns) {}
  // Takes the row when it names a document; false when it does not (it is a file of its own).
  bool add(const ManifestRow& row);
  // Orders every document's pages; then documents() is final.
  void finish();
  std::vector<Document>& documents() { return documents_; }
  size_t rows() const { return rows_; }

 private:
  const DocumentColumns& columns_;
  std::map<std::string, size_t> index_;
  std::vector<Document> documents_;
  size_t rows_ = 0;
};

}  // namespace abic::archive

#endif
