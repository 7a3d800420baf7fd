/*
 * Keeps the outputs of many inputs apart and forms their names. A caller claims each output's key
 * for a place, and separately asks whether the output path is already one of the input files. Both
 * lookups answer 0 for none, so places must count from 1. Claims change a shared table under a
 * mutex, while the input table is only read here and must be sealed before the first lookup.
 */
#include "names.h"

#include <filesystem>

namespace abic::archive {

std::string OutputClaims::path_of(const std::string& name) const {
  return (std::filesystem::path(output_dir_) / name).string();
}

std::string OutputClaims::claim(std::string_view key, const std::string& shown, size_t place) {
  // A key claimed twice is refused even when the same place asks again.
  if (const size_t other = claim_place(key, place); other != 0) {
    return "its output " + shown + " is that of " + describe_(other);
  }
  return {};
}

size_t OutputClaims::claim_place(std::string_view key, size_t place) {
  // A claim may rebuild the whole table as it grows, so search and insert share one lock.
  std::lock_guard<std::mutex> lock(mutex_);
  return names_.claim(key, place);
}

size_t OutputClaims::input_place(const std::string& output) const {
  FileId id;
  // An output that cannot be found by stat has no identity to compare, so it counts as no input.
  return file_id(output, id) ? inputs_.line_of(id) : 0;
}

std::string OutputClaims::replaces_input(const std::string& output, size_t place) const {
  if (const size_t found = input_place(output); found != 0) {
    return found == place ? "its output " + output + " is its own ABIC file"
                          : "its output " + output + " is the ABIC file of " + describe_(found) +
                                "; it is left as it is";
  }
  return {};
}

std::string make_output_folder(const std::string& dir) {
  std::error_code made;
  std::filesystem::create_directories(dir, made);
  std::error_code ec;
  // The folder's presence decides, not the result of making it; that error only words the refusal.
  if (std::filesystem::is_directory(dir, ec)) return {};
  return made ? "cannot create the output folder: " + made.message()
              : std::string("this is not a folder");
}

std::string output_stem(const std::string& file) {
  return std::filesystem::path(file).stem().string();
}

std::string output_name(const std::string& stem, const std::string& ext, bool grey) {
  return stem + "." + (ext.empty() ? (grey ? "pgm" : "pbm") : ext);
}

std::string_view batch_output_stem(std::string_view input) {
  const size_t slash = input.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? input : input.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  // A leading dot is no extension: ".scan" stays whole, while "a.tar.gz" gives "a.tar". The view
  // points into the input's text.
  if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
  return base;
}

std::string batch_output_name(const std::string& dir, const std::string& input, int image) {
  std::string base(batch_output_stem(input));
  if (image > 0) base += "-" + std::to_string(image);
  std::string folder = dir;
  // An empty dir gets no slash, which would mean the root. "out", "in/scan.tif" and image 2 give
  // "out/scan-2.abic".
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + base + ".abic";
}

}  // namespace abic::archive
