// The image libraries linked in: the table of their implementations.
#include "format_libraries.h"

namespace abic::imageio {

const FormatLibraries* format_libraries(std::string&) {
  static constexpr FormatLibraries kLinked{
      libs::read_png,  libs::tiff_pages,          libs::tiff_rows,
      libs::png_rows,  libs::write_tiff_document, libs::read_group4_rows,
      libs::tiff_whole};
  return &kLinked;
}

}  // namespace abic::imageio
