// The image libraries in the tool's module abic-images.so (format_module.cpp), loaded the first
// time a run reads or writes PNG or TIFF.
#include <mutex>
#include <string>

#include "format_libraries.h"
#include "tool_module.h"

namespace abic::imageio {

const FormatLibraries* format_libraries(std::string& error) {
  static const FormatLibraries* libraries = nullptr;
  static std::string failure;
  static std::once_flag once;
  std::call_once(once, [] {
    using Entry = const FormatLibraries* (*)();
    const auto entry = reinterpret_cast<Entry>(
        load_tool_module("abic-images.so", "abic_images_module_libraries",
                         "PNG and TIFF need the tool's image module", failure));
    if (entry != nullptr) libraries = entry();
  });
  if (libraries == nullptr) error = failure;
  return libraries;
}

}  // namespace abic::imageio
