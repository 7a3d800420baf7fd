// A libFuzzer target: the manifest reader on arbitrary text, and the write-back that a batch
// makes of what it read: the archive's reader, which the tool and the Python module share.
//
// Input: the manifest's text.
//
// Checked on every run whose header is read: the manifest written back, as it was read and after a
// batch's update that adds a row, reads back with the same header and the same rows: none lost (a
// refused row written as a blank line of commas would be), every field as it was (rows padded to
// the header's length), every usable row usable with the same file, size and kind, and the added
// row after them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/manifest.h"
#include "fuzz/fuzz_check.h"

namespace {

using abic::archive::Manifest;
using abic::archive::ManifestRow;

std::vector<std::string> padded(std::vector<std::string> fields, size_t columns) {
  if (fields.size() < columns) fields.resize(columns);
  return fields;
}

void check_round_trip(const Manifest& written) {
  const std::string text = abic::archive::manifest_text(written);
  Manifest read;
  const std::string e = abic::archive::parse_manifest(text, read);
  FUZZ_CHECK(e.empty(), "the text written back is refused: %s", e.c_str());
  FUZZ_CHECK(read.header == written.header, "the header read back differs");
  FUZZ_CHECK(read.rows.size() == written.rows.size(), "%zu rows written, %zu read back",
             written.rows.size(), read.rows.size());
  const size_t columns = written.header.size();
  for (size_t i = 0; i < read.rows.size(); ++i) {
    const ManifestRow& w = written.rows[i];
    const ManifestRow& r = read.rows[i];
    FUZZ_CHECK(padded(r.fields, columns) == padded(w.fields, columns),
               "row %zu's fields read back differ", i + 1);
    if (w.error.empty()) {
      FUZZ_CHECK(r.error.empty(), "usable row %zu read back refused: %s", i + 1, r.error.c_str());
      FUZZ_CHECK(r.file == w.file && r.width == w.width && r.height == w.height && r.grey == w.grey,
                 "usable row %zu read back as another file, size or kind", i + 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Manifest manifest;
  const std::string e = abic::archive::parse_manifest(text, manifest);
  if (!e.empty()) return 0;  // no header: nothing a batch would write back
  check_round_trip(manifest);
  // A batch's update: a new file's row, added after the others.
  Manifest updated = manifest;
  abic::archive::update_manifest(updated, {{"fuzz-added.abic", 3, 4, true, {}}});
  check_round_trip(updated);
  const bool added = updated.rows.size() == manifest.rows.size() + 1;
  FUZZ_CHECK(added || updated.rows.size() == manifest.rows.size(), "the update lost rows");
  return 0;
}
