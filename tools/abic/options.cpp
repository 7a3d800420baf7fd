#include "options.h"

namespace abic::tool {

archive::DecodeSettings decode_settings(const DecodeOptions& options, archive::Road road) {
  archive::DecodeSettings settings = archive::road_settings(road, options.max_pixels);
  settings.size_check = options.size_check;
  settings.prove = options.verify_size;
  settings.to = options.to;
  settings.dpi = options.dpi;
  return settings;
}

}  // namespace abic::tool
