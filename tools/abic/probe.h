// abic probe: the size and kind of ABIC data told from the data alone, and the size search that
// abic decode runs when it is given no size.
#ifndef ABIC_TOOLS_PROBE_H
#define ABIC_TOOLS_PROBE_H

#include <cstdint>
#include <string>
#include <vector>

#include <abic/probe.h>

namespace abic::tool {

struct ProbeOptions {
  std::vector<std::string> files;
  int32_t width = 0;  // 0: search the widths
  bool grey = false;  // grey readings only
  int32_t max_width = ABIC_PROBE_DEFAULT_MAX_WIDTH;
  int32_t max_height = ABIC_PROBE_DEFAULT_MAX_HEIGHT;
  bool all = false;
  bool json = false;
  double effort = ABIC_PROBE_DEFAULT_EFFORT;  // --effort: the search's budget times this
  std::string write_manifest;                 // set: the manifest that gets a row per proven size
  // --pages-from-names: each row's document and page from a batch's name STEM-N.abic.
  bool pages_from_names = false;
  bool quiet = false;            // -q: no report of the sizes found, only errors
  std::string program = "abic";  // how the tool was started, for the printed decode command
};

int run_probe(const ProbeOptions& options);

}  // namespace abic::tool

#endif
