// Gathering a manifest's rows into documents.
#include "manifest_documents.h"

#include <algorithm>
#include <charconv>

namespace abic::archive {

namespace {

// The pointer is into the row and lives no longer than it. Null covers both an absent column (-1)
// and a row shorter than the header.
const std::string* field(const ManifestRow& row, int column) {
  if (column < 0 || static_cast<size_t>(column) >= row.fields.size()) return nullptr;
  return &row.fields[static_cast<size_t>(column)];
}

// Null, empty and all-blank text all give "", so callers treat a missing column, a short row and a
// blank cell alike.
std::string trimmed(const std::string* text) {
  if (text == nullptr) return {};
  const size_t a = text->find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  const size_t b = text->find_last_not_of(" \t");
  return text->substr(a, b - a + 1);
}

}  // namespace

DocumentColumns DocumentColumns::of(const std::vector<std::string>& header) {
  DocumentColumns c;
  for (size_t i = 0; i < header.size(); ++i) {
    const std::string& name = header[i];
    int* slot = name == "document" ? &c.document
                : name == "page"   ? &c.page
                : name == "xdpi"   ? &c.xdpi
                : name == "ydpi"   ? &c.ydpi
                                   : nullptr;
    // The first column of a name wins: a repeated one finds its slot already set.
    if (slot != nullptr && *slot < 0) *slot = static_cast<int>(i);
  }
  return c;
}

std::string DocumentColumns::document_of(const ManifestRow& row) const {
  return trimmed(field(row, document));
}

std::string DocumentColumns::dpi_of(const ManifestRow& row,
                                    std::optional<imageio::Dpi>& dpi) const {
  // Cleared first and set only once both values parse, so a failure never leaves half a resolution
  // or an earlier row's.
  dpi.reset();
  const std::string x = trimmed(field(row, xdpi));
  const std::string y = trimmed(field(row, ydpi));
  if (x.empty() && y.empty()) return {};
  if (x.empty() || y.empty()) return "xdpi and ydpi must be given together";
  imageio::Dpi d;
  if (std::string e = imageio::parse_dpi_value(x, d.x); !e.empty()) return "xdpi: " + e;
  if (std::string e = imageio::parse_dpi_value(y, d.y); !e.empty()) return "ydpi: " + e;
  dpi = d;
  return {};
}

void Document::put_in_order() {
  size_t numbered = 0, good = 0;
  for (const DocumentRow& r : rows) {
    if (!r.error.empty()) continue;
    ++good;
    numbered += r.page > 0 ? 1 : 0;
  }
  if (numbered == 0) return;
  // Good pages 1, 2 and none give numbered 2 and good 3: the third row's line is reported and the
  // rows stay unsorted.
  if (numbered != good) {
    for (const DocumentRow& r : rows) {
      if (r.error.empty() && r.page == 0 && error.empty()) {
        error = "it has no page number while other rows of the document have one";
        bad_line = r.row.line;
      }
    }
    return;
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const DocumentRow& a, const DocumentRow& b) { return a.page < b.page; });
  const DocumentRow* last = nullptr;
  for (const DocumentRow& r : rows) {
    if (!r.error.empty()) continue;
    if (last != nullptr && r.page == last->page) {
      error = "its page " + std::to_string(r.page) + " is also that of line " +
              std::to_string(last->row.line);
      bad_line = r.row.line;
      return;
    }
    last = &r;
  }
}

bool DocumentSet::add(const ManifestRow& row) {
  const std::string name = columns_.document_of(row);
  if (name.empty()) return false;
  ++rows_;
  // The value is the index a new document would get; for a known name emplace changes nothing and
  // yields the old index. Indexes stay right when the vector grows, where pointers would not.
  auto [it, fresh] = index_.emplace(name, documents_.size());
  if (fresh) {
    documents_.emplace_back();
    documents_.back().name = name;
  }
  Document& doc = documents_[it->second];
  DocumentRow r;
  r.row = row;
  r.error = row.error;
  // The page number is read from a bad row too, so that its missing page can be named.
  const std::string page = trimmed(field(row, columns_.page));
  if (!page.empty()) {
    int64_t n = 0;
    const auto [end, ec] = std::from_chars(page.data(), page.data() + page.size(), n);
    // The whole text must be used: "2a" stops early, "+2" does not parse, and an overflow sets ec.
    // Zero is refused because page 0 means no number.
    if (ec != std::errc() || end != page.data() + page.size() || n < 1) {
      if (r.error.empty()) r.error = "the page '" + page + "' is not a whole number from 1";
    } else {
      r.page = n;
    }
  }
  // Read only for a row still good, so the first error found is the one kept.
  if (r.error.empty()) r.error = columns_.dpi_of(row, r.dpi);
  doc.rows.push_back(std::move(r));
  return true;
}

void DocumentSet::finish() {
  for (Document& doc : documents_) doc.put_in_order();
}

}  // namespace abic::archive
