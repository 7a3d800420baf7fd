// The tool's image module (abic-images.so): libtiff and libpng, with imageio's work on them
// (format_libraries.h), for the tool linked with shared libraries.
#include <string>

#include "format_libraries.h"
#include "tool_module.h"

ABIC_MODULE_ENTRY const abic::imageio::FormatLibraries* abic_images_module_libraries() {
  std::string unused;
  return abic::imageio::format_libraries(unused);
}
