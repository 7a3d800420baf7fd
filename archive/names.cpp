#include "names.h"

#include <filesystem>

namespace abic::archive {

std::string OutputClaims::path_of(const std::string& name) const {
  return (std::filesystem::path(output_dir_) / name).string();
}

std::string OutputClaims::claim(std::string_view key, const std::string& shown, size_t place) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const size_t other = names_.claim(key, place); other != 0) {
    return "its output " + shown + " is that of " + describe_(other);
  }
  return {};
}

std::string OutputClaims::replaces_input(const std::string& output, size_t place) const {
  FileId id;
  if (!file_id(output, id)) return {};
  if (const size_t found = inputs_.line_of(id); found != 0) {
    return found == place ? "its output " + output + " is its own ABIC file"
                          : "its output " + output + " is the ABIC file of " + describe_(found) +
                                "; it is left as it is";
  }
  return {};
}

std::string output_stem(const std::string& file) {
  return std::filesystem::path(file).stem().string();
}

std::string output_name(const std::string& stem, const std::string& ext, bool grey) {
  return stem + "." + (ext.empty() ? (grey ? "pgm" : "pbm") : ext);
}

}  // namespace abic::archive
