// The plan of a manifest's conversion for abic.distributed, made from the archive's parts as the
// tool makes its own: the rows read by the archive's manifest reader, the rows of each document
// gathered and ordered by its DocumentSet, and every output name claimed once through its
// OutputClaims, each document's file first (in the order of the documents' first rows), then
// each row's, so that a manifest gives the same files and refuses the same rows on both faces.
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../archive/documents.h"
#include "../../archive/manifest.h"
#include "../../archive/manifest_documents.h"
#include "../../archive/names.h"
#include "../../imageio/output_file.h"
#include "module_common.h"

namespace abic::python {

namespace {

namespace archive = abic::archive;
namespace fs = std::filesystem;

// A row to convert into a file of its own.
struct PlannedRow {
  archive::ManifestRow row;
  std::string input;   // the ABIC file, by the manifest's folder
  std::string output;  // DIR/STEM.EXT
  std::optional<imageio::Dpi> dpi;
};

// A document to write, with its pages in order.
struct PlannedDocument {
  std::string name;
  std::string output;  // DIR/DOCUMENT.EXT
  std::vector<archive::DocumentRow> pages;
};

// A row that is not converted, and why.
struct Refusal {
  size_t line = 0;
  std::string file;
  std::string message;
};

struct Plan {
  std::vector<PlannedRow> rows;
  std::vector<PlannedDocument> documents;
  std::vector<Refusal> refused;
};

std::string file_of(const archive::ManifestRow& row) {
  return row.fields.empty() ? std::string() : row.fields[0];
}

// Why the document cannot be written, and the line that says so, or an empty reason: its first
// bad row (by line), else what its pages' numbers or its file's name say.
std::string document_refusal(const archive::Document& doc, const std::string& claim, size_t& line) {
  const archive::DocumentRow* bad = nullptr;
  for (const archive::DocumentRow& r : doc.rows) {
    if (!r.error.empty() && (bad == nullptr || r.row.line < bad->row.line)) bad = &r;
  }
  if (bad != nullptr) {
    line = bad->row.line;
    return file_of(bad->row) + ": " + bad->error;
  }
  if (!doc.error.empty()) {
    line = doc.bad_line;
    for (const archive::DocumentRow& r : doc.rows) {
      if (r.row.line == line) return file_of(r.row) + ": " + doc.error;
    }
    return doc.error;
  }
  line = doc.first_line();
  return claim;
}

// Claims each document's file, DIR/DOCUMENT.EXT, in the order of the documents' first rows, and
// puts the documents that can be written into the plan (their pages' files by the manifest's
// folder); every row of one that cannot is refused with one message naming the document.
void plan_documents(archive::DocumentSet& documents, archive::OutputClaims& claims,
                    const fs::path& folder, const std::string& ext, const std::string& where,
                    Plan& plan) {
  documents.finish();
  for (archive::Document& doc : documents.documents()) {
    const std::string name = doc.name + "." + ext;
    std::string claim = archive::check_document_name(doc.name);
    if (claim.empty()) claim = claims.claim(name, name, doc.first_line());
    if (claim.empty()) claim = claims.replaces_input(claims.path_of(name), doc.first_line());
    PlannedDocument planned{doc.name, claims.path_of(name), {}};
    size_t line = 0;
    if (std::string reason = document_refusal(doc, claim, line); !reason.empty()) {
      const std::string message = where + std::to_string(line) + ": document " +
                                  imageio::quoted_name(doc.name) + ": " + reason + "; " +
                                  imageio::quoted_name(planned.output) + " was not written";
      for (const archive::DocumentRow& r : doc.rows) {
        plan.refused.push_back({r.row.line, file_of(r.row), message});
      }
      continue;
    }
    for (archive::DocumentRow& r : doc.rows) {
      r.row.file = (folder / r.row.file).string();
      planned.pages.push_back(std::move(r));
    }
    plan.documents.push_back(std::move(planned));
  }
}

Plan make_plan(const std::string& manifest, const std::string& output_dir, const std::string& ext,
               bool documents_wanted) {
  archive::ManifestReader reader;
  if (std::string e = reader.open(manifest); !e.empty()) throw AbicFailure(e);
  // The manifest's folder as os.path.abspath gives it (no '.' or '..' in it), for the rows' paths.
  const fs::path folder = fs::absolute(fs::path(manifest)).lexically_normal().parent_path();
  const archive::DocumentColumns columns = archive::DocumentColumns::of(reader.header());
  std::unique_ptr<archive::DocumentSet> documents;
  if (documents_wanted && columns.document >= 0) {
    documents = std::make_unique<archive::DocumentSet>(columns);
  }
  // Every row's ABIC file is noted before any output is claimed, so that no output replaces the
  // ABIC file of a row read before or after it.
  archive::InputFiles inputs;
  std::vector<archive::ManifestRow> own;  // the rows that are files of their own
  size_t total = 0;
  for (archive::ManifestRow row; reader.next(row);) {
    ++total;
    archive::FileId id;
    if (row.error.empty() && archive::file_id((folder / row.file).string(), id)) {
      inputs.add(id, row.line);
    }
    if (documents == nullptr || !documents->add(row)) own.push_back(std::move(row));
  }
  if (!reader.error().empty()) {
    throw AbicFailure(manifest + ": the manifest cannot be read to its end: " + reader.error());
  }
  inputs.seal();
  archive::OutputClaims claims(output_dir, inputs, total,
                               [](size_t line) { return "line " + std::to_string(line); });
  Plan plan;
  const std::string where = manifest + ":";
  if (documents != nullptr) plan_documents(*documents, claims, folder, ext, where, plan);
  for (archive::ManifestRow& row : own) {
    PlannedRow planned;
    std::string error = row.error;
    if (error.empty()) error = columns.dpi_of(row, planned.dpi);
    const std::string stem = archive::output_stem(row.file);
    if (error.empty() && stem.empty()) {
      error = "the file '" + row.file + "' has no name to give its output";
    }
    if (error.empty()) {
      const std::string name = archive::output_name(stem, ext, row.grey);
      planned.output = claims.path_of(name);
      error = claims.claim(name, name, row.line);
      if (error.empty()) error = claims.replaces_input(planned.output, row.line);
    }
    if (!error.empty()) {
      plan.refused.push_back(
          {row.line, file_of(row), where + std::to_string(row.line) + ": " + error});
      continue;
    }
    planned.input = (folder / row.file).string();
    planned.row = std::move(row);
    plan.rows.push_back(std::move(planned));
  }
  return plan;
}

py::object dpi_tuple(const std::optional<imageio::Dpi>& dpi) {
  return dpi ? py::object(py::make_tuple(dpi->x, dpi->y)) : py::object(py::none());
}

// The plan as abic.distributed takes it: (rows, documents, refused). A row is (line, file as the
// manifest gives it, its ABIC file, width, height, grey, output, (xdpi, ydpi) or None); a
// document (name, output, pages), each page (line, file, ABIC file, width, height, grey, page
// number or 0, (xdpi, ydpi) or None); a refused row (line, file, message).
py::tuple plan_manifest(const std::string& manifest, const std::string& output_dir,
                        const std::string& ext, bool documents) {
  Plan plan;
  {
    py::gil_scoped_release unlocked;
    plan = make_plan(manifest, output_dir, ext, documents);
  }
  py::list rows, docs, refused;
  for (const PlannedRow& r : plan.rows) {
    rows.append(py::make_tuple(r.row.line, fs_text(file_of(r.row)), fs_text(r.input), r.row.width,
                               r.row.height, r.row.grey, fs_text(r.output), dpi_tuple(r.dpi)));
  }
  for (const PlannedDocument& d : plan.documents) {
    py::list pages;
    for (const archive::DocumentRow& p : d.pages) {
      pages.append(py::make_tuple(p.row.line, fs_text(file_of(p.row)), fs_text(p.row.file),
                                  p.row.width, p.row.height, p.row.grey, p.page, dpi_tuple(p.dpi)));
    }
    docs.append(py::make_tuple(fs_text(d.name), fs_text(d.output), pages));
  }
  for (const Refusal& r : plan.refused) {
    refused.append(py::make_tuple(r.line, fs_text(r.file), fs_text(r.message)));
  }
  return py::make_tuple(rows, docs, refused);
}

}  // namespace

void bind_manifest_plan(py::module_& m) {
  m.def("plan_manifest", &plan_manifest, py::arg("manifest"), py::arg("output_dir"), py::arg("ext"),
        py::arg("documents"),
        "The plan of a manifest's conversion into output_dir as the abic tool makes it: "
        "(rows, documents, refused). Rows become output_dir/STEM.EXT; with documents, the rows "
        "that name a document are its pages, written as output_dir/DOCUMENT.EXT. Every output "
        "name is claimed once, documents first, and none may be a row's ABIC file. Raises "
        "AbicError naming the manifest when it cannot be read or is no manifest.");
  m.def(
      "quoted_name", [](const std::string& name) { return imageio::quoted_name(name); },
      py::arg("name"), "A file name as the tool's messages show it, quoted where it needs to be.");
}

}  // namespace abic::python
