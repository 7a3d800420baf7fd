// The plan of a road through many files: one row source that serves the rows of a manifest or
// the files named on a command line to the workers, one at a time, each with its ABIC file and
// its output named, and every output name claimed once on one OutputClaims (the documents' files
// first, then the rows'). Every road through many files (decode, verify, a binding's) takes its
// rows here, so that the rules of collisions and links live in one place.
#ifndef ABIC_ARCHIVE_PLAN_H
#define ABIC_ARCHIVE_PLAN_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../imageio/page_resolution.h"
#include "manifest.h"
#include "manifest_documents.h"
#include "names.h"

namespace abic::archive {

// One row of a plan as a worker takes it.
struct PlannedRow {
  // A manifest's row; for a file of a list, its name and the size given (0: found from its data),
  // with its place among the files as its line.
  ManifestRow row;
  std::string input;                // the ABIC file ("" when the row is refused before it is read)
  std::string output;               // DIR/NAME ("" without an output folder, or until named)
  std::string error;                // set: the row is refused before it is decoded
  std::optional<imageio::Dpi> dpi;  // a manifest row's own xdpi and ydpi
};

// What a manifest's plan does with the rows that name a document.
enum class DocumentRows {
  none,    // nothing: every row is a file of its own
  apart,   // the documents are gathered, and their rows left to them (a decode to documents)
  judged,  // the documents are gathered to judge their rows by their rules, as a decode to
           // documents would, and every row is served (a check)
};

class Plan {
 public:
  // The rows of a manifest, their ABIC files by `folder`. With `output_dir`, each row's output
  // DIR/STEM.EXT (`ext` as output_extension gives it) is named and claimed, and no output may
  // replace the ABIC file of any row; without, rows carry no output (a check).
  Plan(const std::filesystem::path& folder, const std::string& output_dir, const std::string& ext,
       DocumentRows documents);
  // The files named, each at `width` x `height` (a height of 0: found from its data), each
  // written into `output_dir` as DIR/STEM.EXT; no two files of one STEM, whatever their kinds.
  Plan(const std::vector<std::string>& files, int32_t width, int32_t height, bool grey,
       const std::string& output_dir, const std::string& ext);

  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;

  // A manifest's plan, before the workers start: reads the manifest on `fd` (`name` in messages)
  // once, counting its rows, noting their ABIC files and gathering its documents as the plan
  // asks, and leaves the descriptor at its start again. Returns an empty string or the sentence
  // that says why the manifest cannot be used; unread() is then set when it could not be read to
  // its end.
  std::string index(int fd, const std::string& name);
  // Then opens the manifest on `fd` again for the rows. Returns an empty string or the reason.
  std::string open(int fd, const std::string& name) { return reader_.open_descriptor(fd, name); }

  // Takes the next row, with its files named or its error set; false when there are no more.
  // Any thread.
  bool next(PlannedRow& planned);
  // Names the output of a file of a list whose size was found from its data (its kind chooses
  // the extension when --to does not); sets planned.error when it cannot be written.
  void name_output(PlannedRow& planned);
  // Claims the output file `name` (in the output folder) for the place `place`; returns an empty
  // string or why the place cannot have it. Any thread.
  std::string claim(const std::string& name, size_t place);
  // Names and claims each document's file, DIR/DOCUMENT.EXT, in the manifest's order, before any
  // row's; a document whose name cannot be had fails at its first row. Returns the files' paths,
  // one a document.
  std::vector<std::string> claim_documents();

  // The documents gathered apart, in the order their first rows come (null when none were).
  std::vector<Document>* documents() { return documents_ ? &documents_->documents() : nullptr; }
  // The rows counted before the workers start, and those taken since.
  size_t counted() const { return files_ != nullptr ? files_->size() : counted_; }
  size_t taken() const { return taken_; }
  // After index(): empty, or the reader's reason when the manifest could not be read to its end.
  const std::string& unread() const { return unread_; }
  // Empty, or why the manifest could not be read to its end on the second pass.
  const std::string& error() const { return reader_.error(); }

 private:
  bool next_manifest_row(PlannedRow& planned);
  bool next_file(PlannedRow& planned);
  // Names a manifest row's files, or sets planned.error.
  void name_files(PlannedRow& planned);
  std::string describe(size_t place) const;

  const std::filesystem::path folder_;
  const std::string output_dir_;
  const std::string ext_;
  const DocumentRows document_rows_ = DocumentRows::none;
  size_t counted_ = 0;
  std::string unread_;
  DocumentColumns columns_;
  InputFiles inputs_;
  std::unique_ptr<DocumentSet> documents_;
  std::map<size_t, std::string> refused_;  // lines the rules of documents refuse (judged)
  const std::vector<std::string>* files_ = nullptr;
  int32_t width_ = 0, height_ = 0;
  bool grey_ = false;
  ManifestReader reader_;
  std::mutex mutex_;
  std::optional<OutputClaims> claims_;  // none without an output folder
  size_t taken_ = 0;
};

// The outputs of a batch encode: DIR/STEM.abic for an input of one image, DIR/STEM-N.abic for
// image N of an input of several, claimed on one OutputClaims so that no two inputs write one
// file and no output replaces an input. The single outputs are claimed from the start, in the
// inputs' order (the first input of a stem has it, whichever worker comes first); the outputs of
// inputs of several images as they are named. Output names are made when they are needed.
class EncodeOutputs {
 public:
  EncodeOutputs(const std::vector<std::string>& inputs, const std::string& dir);

  // Why input i (from 0) cannot have its single output, or "": inputs of the same stem write the
  // same file, and the later ones fail; an output that is one of the inputs is never written.
  std::string clash_of(size_t i) const;
  // Names the output of image `index` of input i (`several`: the input holds more than one) and
  // claims it; returns "" or why it cannot be written. Any thread.
  std::string name_for(size_t i, int index, bool several, std::string& output);

 private:
  static InputFiles identities(const std::vector<std::string>& inputs);

  const std::vector<std::string>& inputs_;
  const std::string& dir_;
  const InputFiles files_;
  OutputClaims claims_;             // by the outputs' STEM (STEM-N for an image of several)
  std::vector<uint32_t> first_of_;  // for each input, the first input of its stem (or itself)
};

}  // namespace abic::archive

#endif
