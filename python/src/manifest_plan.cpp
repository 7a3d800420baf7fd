// The conversion of a manifest for abic.distributed, planned by the archive's plan as the tool
// plans its own decode: the rows read by the archive's manifest reader, the rows of each document
// gathered and ordered, and every output name claimed once, each document's file first (in the
// order of the documents' first rows), then each row's, so that a manifest gives the same files
// and refuses the same rows on both faces. What is Python's: every row at once, as the client
// hands the rows to the cluster's tasks, and a document refused as a whole, each of its rows with
// one message naming the document and the row that keeps it from being written.
#include <pybind11/stl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../../archive/plan.h"
#include "../../imageio/output_file.h"
#include "module_common.h"

namespace abic::python {

namespace {

namespace archive = abic::archive;
namespace fs = std::filesystem;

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

// What convert does with a manifest: its rows that are files of their own, its documents, and
// the rows refused.
struct Conversion {
  std::vector<archive::PlannedRow> rows;
  std::vector<PlannedDocument> documents;
  std::vector<Refusal> refused;
};

std::string file_of(const archive::ManifestRow& row) {
  return row.fields.empty() ? std::string() : row.fields[0];
}

// Why the document cannot be written, and the line that says so, or an empty reason: its first
// bad row (by line), else what its pages' numbers, its name or its file's claim say.
std::string document_refusal(const archive::Document& doc, size_t& line) {
  const archive::DocumentRow* bad = nullptr;
  for (const archive::DocumentRow& r : doc.rows) {
    if (!r.error.empty() && (bad == nullptr || r.row.line < bad->row.line)) bad = &r;
  }
  if (bad != nullptr) {
    line = bad->row.line;
    return file_of(bad->row) + ": " + bad->error;
  }
  line = doc.bad_line;
  for (const archive::DocumentRow& r : doc.rows) {
    if (!doc.error.empty() && r.row.line == line) return file_of(r.row) + ": " + doc.error;
  }
  return doc.error;
}

// Puts the documents that can be written into the conversion (their pages' files by the
// manifest's folder); every row of one that cannot is refused with one message naming it.
void take_documents(std::vector<archive::Document>& documents,
                    const std::vector<std::string>& outputs, const fs::path& folder,
                    const std::string& where, Conversion& conversion) {
  for (size_t i = 0; i < documents.size(); ++i) {
    archive::Document& doc = documents[i];
    PlannedDocument planned{doc.name, outputs[i], {}};
    size_t line = 0;
    if (std::string reason = document_refusal(doc, line); !reason.empty()) {
      const std::string message = where + std::to_string(line) + ": document " +
                                  imageio::quoted_name(doc.name) + ": " + reason + "; " +
                                  imageio::quoted_name(planned.output) + " was not written";
      for (const archive::DocumentRow& r : doc.rows) {
        conversion.refused.push_back({r.row.line, file_of(r.row), message});
      }
      continue;
    }
    for (archive::DocumentRow& r : doc.rows) {
      r.row.file = (folder / r.row.file).string();
      planned.pages.push_back(std::move(r));
    }
    conversion.documents.push_back(std::move(planned));
  }
}

// The archive's plan of the manifest, served whole: the documents' files claimed first, then
// each row's as the plan serves it.
Conversion plan_conversion(const std::string& manifest, const std::string& output_dir,
                           const std::string& ext, bool documents) {
  // A named manifest is read unattended: a FIFO or a device is refused before it is opened.
  int fd = -1;
  if (std::string e = imageio::open_regular_input(manifest, fd); !e.empty()) {
    throw AbicFailure(imageio::input_name(manifest) + ": " + e);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const std::string name = imageio::input_name(manifest);
  // The manifest's folder as os.path.abspath gives it (no '.' or '..' in it), for the rows' paths.
  const fs::path folder = fs::absolute(fs::path(manifest)).lexically_normal().parent_path();
  archive::Plan plan(folder, output_dir, ext,
                     documents ? archive::DocumentRows::apart : archive::DocumentRows::none);
  if (std::string e = plan.index(fd, name); !e.empty()) throw AbicFailure(e);
  if (std::string e = plan.open(fd, name); !e.empty()) throw AbicFailure(e);
  Conversion conversion;
  const std::string where = manifest + ":";
  if (std::vector<archive::Document>* gathered = plan.documents(); gathered != nullptr) {
    const std::vector<std::string> outputs = plan.claim_documents();
    take_documents(*gathered, outputs, folder, where, conversion);
  }
  for (archive::PlannedRow row; plan.next(row);) {
    if (!row.error.empty()) {
      conversion.refused.push_back({row.row.line, file_of(row.row),
                                    where + std::to_string(row.row.line) + ": " + row.error});
    } else {
      conversion.rows.push_back(std::move(row));
    }
  }
  if (!plan.error().empty()) {
    throw AbicFailure(name + ": the manifest cannot be read to its end: " + plan.error());
  }
  return conversion;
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
  Conversion plan;
  {
    py::gil_scoped_release unlocked;
    plan = plan_conversion(manifest, output_dir, ext, documents);
  }
  py::list rows, docs, refused;
  for (const archive::PlannedRow& r : plan.rows) {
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
