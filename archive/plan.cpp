/*
 * Turns a manifest or a list of files into rows with their input and output named, and refuses a
 * name that another place has claimed or that would replace an input. A manifest goes through
 * index(), then open(), then claim_documents() if documents are gathered, then next() from the
 * workers; a list needs no index(), as its constructor collects the inputs and sets up the claims.
 * EncodeOutputs applies the same two tests to a batch encode, by stem.
 */
#include "plan.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "documents.h"

namespace abic::archive {

namespace fs = std::filesystem;

Plan::Plan(const fs::path& folder, const std::string& output_dir, const std::string& ext,
           DocumentRows documents)
    : folder_(folder), output_dir_(output_dir), ext_(ext), document_rows_(documents) {}

Plan::Plan(const std::vector<std::string>& files, int32_t width, int32_t height, bool grey,
           const std::string& output_dir, const std::string& ext)
    : output_dir_(output_dir),
      ext_(ext),
      files_(&files),
      width_(width),
      height_(height),
      grey_(grey) {
  // Places count from 1, which describe() undoes. A file whose identity cannot be had is left out
  // of the inputs but still served as a row.
  for (size_t i = 0; i < files.size(); ++i) {
    FileId id;
    if (file_id(files[i], id)) inputs_.add(id, i + 1);
  }
  inputs_.seal();
  // The callback holds `this`, which stays valid because a Plan can be neither copied nor moved.
  claims_.emplace(output_dir_, inputs_, files.size(),
                  [this](size_t place) { return describe(place); });
}

std::string Plan::describe(size_t place) const {
  return files_ != nullptr ? (*files_)[place - 1] : "line " + std::to_string(place);
}

std::string Plan::index(int fd, const std::string& name) {
  counted_ = 0;
  const bool outputs = !output_dir_.empty();
  {
    ManifestReader first;
    if (std::string e = first.open_descriptor(fd, name); !e.empty()) return e;
    columns_ = DocumentColumns::of(first.header());
    if (document_rows_ != DocumentRows::none && columns_.document >= 0) {
      documents_ = std::make_unique<DocumentSet>(columns_);
    }
    for (ManifestRow row; first.next(row);) {
      ++counted_;
      if (documents_) documents_->add(row);
      FileId id;
      if (outputs && row.error.empty() && file_id((folder_ / row.file).string(), id)) {
        inputs_.add(id, row.line);
      }
    }
    // The loop also ends when reading fails, so its end alone does not show that every row was
    // seen.
    if (!first.error().empty()) {
      unread_ = first.error();
      return name + ": the manifest cannot be read to its end: " + unread_;
    }
  }
  // Reading moved the descriptor's offset, and open() reads the same descriptor from there. One
  // that cannot seek, such as a pipe, fails here.
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    return name + ": the manifest cannot be read a second time: " + std::strerror(errno);
  }
  inputs_.seal();
  if (documents_) {
    documents_->finish();
    // A check keeps only the lines the rules refuse, not the documents' rows.
    if (document_rows_ == DocumentRows::judged) {
      refused_ = documents_->refused_lines();
      documents_.reset();
    }
  }
  if (outputs) {
    claims_.emplace(output_dir_, inputs_, counted_,
                    [this](size_t place) { return describe(place); });
  }
  return {};
}

bool Plan::next(PlannedRow& planned) {
  // The lock covers the reader, the count and the claims made on the way, so names are claimed in
  // the order the rows are served, whichever worker calls.
  std::lock_guard<std::mutex> lock(mutex_);
  return files_ != nullptr ? next_file(planned) : next_manifest_row(planned);
}

bool Plan::next_manifest_row(PlannedRow& planned) {
  const bool apart = document_rows_ == DocumentRows::apart && documents_ != nullptr;
  for (;;) {
    if (!reader_.next(planned.row)) return false;
    // Rows left to the documents count too, as they do in counted_: 5 rows with 2 of them passed
    // over make 5, not 3.
    ++taken_;
    if (!apart || columns_.document_of(planned.row).empty()) break;
  }
  const ManifestRow& row = planned.row;
  planned.input.clear();
  planned.output.clear();
  planned.dpi.reset();
  planned.error = row.error;
  if (planned.error.empty()) {
    const auto found = refused_.find(row.line);
    // A row carries one reason: the reader's first, then the documents' refusal, then what
    // dpi_of() returns.
    planned.error = found != refused_.end() ? found->second : columns_.dpi_of(row, planned.dpi);
  }
  if (!planned.error.empty()) return true;
  if (claims_) {
    name_files(planned);
  } else {
    planned.input = (folder_ / row.file).string();
  }
  return true;
}

void Plan::name_files(PlannedRow& planned) {
  const ManifestRow& row = planned.row;
  planned.input = (folder_ / row.file).string();
  const std::string stem = output_stem(row.file);
  if (stem.empty()) {
    planned.error = "the file '" + row.file + "' has no name to give its output";
    return;
  }
  const std::string name = output_name(stem, ext_, row.grey);
  planned.output = claims_->path_of(name);
  // The output is already set when a test refuses the row, so the error must be looked at first.
  // Nothing here gives a claimed name back if the second test fails.
  planned.error = claims_->claim(name, name, row.line);
  if (planned.error.empty()) planned.error = claims_->replaces_input(planned.output, row.line);
}

bool Plan::next_file(PlannedRow& planned) {
  planned = PlannedRow();
  if (taken_ == files_->size()) return false;
  const size_t place = ++taken_;
  ManifestRow& row = planned.row;
  row.file = (*files_)[place - 1];
  row.line = place;
  row.width = width_;
  row.height = height_;
  row.grey = grey_;
  planned.input = row.file;
  const std::string stem = output_stem(planned.input);
  if (stem.empty()) {
    planned.error = "the file has no name to give its output";
  } else {
    // Whichever kind each turns out to be, two files of one stem would write one name.
    planned.error = claims_->claim(stem, stem + ".*", place);
  }
  // The output is named now when its extension is known, else once the size is found.
  if (planned.error.empty() && (height_ > 0 || !ext_.empty())) name_output(planned);
  return true;
}

// Makes no claim, as next_file() has already claimed the stem, and does not take mutex_, which
// next_file() holds when it calls this. The row's grey must be settled before, as it goes into the
// name.
void Plan::name_output(PlannedRow& planned) {
  planned.output =
      claims_->path_of(output_name(output_stem(planned.input), ext_, planned.row.grey));
  planned.error = claims_->replaces_input(planned.output, planned.row.line);
}

std::string Plan::claim(const std::string& name, size_t place) {
  if (std::string e = claims_->claim(name, name, place); !e.empty()) return e;
  return claims_->replaces_input(claims_->path_of(name), place);
}

// Gathered documents need an output folder here, since claim() uses claims_, which index() makes
// only with one.
std::vector<std::string> Plan::claim_documents() {
  std::vector<std::string> outputs;
  if (!documents_) return outputs;
  for (Document& doc : documents_->documents()) {
    const std::string name = doc.name + "." + ext_;
    std::string e = check_document_name(doc.name);
    if (e.empty()) e = claim(name, doc.first_line());
    // A document that has already failed keeps its first error, though its name has been claimed
    // all the same. Its path is still added, so that path i belongs to document i.
    if (!e.empty() && doc.error.empty()) {
      doc.error = e;
      doc.bad_line = doc.first_line();
    }
    outputs.push_back((fs::path(output_dir_) / name).string());
  }
  return outputs;
}

InputFiles EncodeOutputs::identities(const std::vector<std::string>& inputs) {
  InputFiles files;
  for (size_t i = 0; i < inputs.size(); ++i) {
    FileId id;
    if (file_id(inputs[i], id)) files.add(id, i + 1);
  }
  files.seal();
  return files;
}

// Both arguments are held by reference and must outlive this object. files_ is declared before
// claims_, which is built from it.
EncodeOutputs::EncodeOutputs(const std::vector<std::string>& inputs, const std::string& dir)
    : inputs_(inputs),
      dir_(dir),
      files_(identities(inputs)),
      claims_(dir, files_, inputs.size(), [this](size_t place) { return inputs_[place - 1]; }) {
  first_of_.resize(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    // If inputs 0 and 2 share a stem, the claim for place 3 returns 1 and first_of_[2] becomes 0.
    // A return of 0 means the stem was free, and the input points to itself.
    const size_t other = claims_.claim_place(batch_output_stem(inputs[i]), i + 1);
    first_of_[i] = static_cast<uint32_t>(other == 0 ? i : other - 1);
  }
}

std::string EncodeOutputs::clash_of(size_t i) const {
  const std::string output = batch_output_name(dir_, inputs_[i]);
  if (first_of_[i] != i) {
    return "its output " + output + " is already that of " + inputs_[first_of_[i]];
  }
  if (claims_.input_place(output) != 0) {
    return "its output " + output + " is one of the files to encode; it is left as it is";
  }
  return {};
}

std::string EncodeOutputs::name_for(size_t i, int index, bool several, std::string& output) {
  // A single output is only named here; clash_of() tells whether it may be written.
  if (!several) {
    output = batch_output_name(dir_, inputs_[i]);
    return {};
  }
  output = batch_output_name(dir_, inputs_[i], index);
  if (claims_.input_place(output) != 0) {
    return "its output " + output + " is one of the files to encode; it is left as it is";
  }
  // A single output of that STEM-N, claimed from the start, or an image of another input.
  const std::string stem = std::string(batch_output_stem(inputs_[i])) + "-" + std::to_string(index);
  // An input of stem scan-2 holds it from the constructor on, so image 2 of an input of stem scan
  // is refused.
  if (const size_t other = claims_.claim_place(stem, i + 1); other != 0) {
    return "its output " + output + " is already that of " + inputs_[other - 1];
  }
  return {};
}

}  // namespace abic::archive
