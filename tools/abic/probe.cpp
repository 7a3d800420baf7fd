#include "probe.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include <abic/common.h>

#include "../../decoding/size_check.h"
#include "../../decoding/size_search.h"
#include "../../imageio/output_file.h"
#include "commands.h"
#include "host_codec.h"
#include "json.h"

namespace abic::tool {

using namespace abic::imageio;
using decoding::image_file_refusal;
using decoding::probe_sizes;
using decoding::search_text;
using decoding::size_text;

namespace {

const char* kind_name(int32_t kind) {
  return kind == ABIC_KIND_GREY ? "grey" : "bi-level";
}

bool name_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string decode_command_for(const std::string& program, const std::string& file,
                               const abic_size& size) {
  const bool grey = size.kind == ABIC_KIND_GREY;
  const std::string out =
      file == "-" ? std::string("-") : fresh_restore_name(file, grey, file, name_exists);
  return shell_quote(program) + " decode --width " + std::to_string(size.width) + " --height " +
         std::to_string(size.height) + (grey ? " --grey " : " ") + shell_quote(file) + " " +
         shell_quote(out);
}

std::string json_size(const abic_size& s) {
  return "{\"width\": " + std::to_string(s.width) + ", \"height\": " + std::to_string(s.height) +
         ", \"kind\": " + json_quote(kind_name(s.kind)) + "}";
}

}  // namespace

int run_probe(const ProbeOptions& options) {
  const std::vector<std::string> files =
      options.files.empty() ? std::vector<std::string>{"-"} : options.files;
  int status = 0;
  for (const std::string& file : files) {
    std::vector<uint8_t> data;
    std::vector<abic_size> sizes;
    std::string e = read_abic_data(file, data);
    if (e.empty() && options.width == 0) e = image_file_refusal(data);
    if (e.empty()) {
      e = probe_sizes(data, options.width, options.grey, options.max_width, options.max_height,
                      options.all, sizes);
    }
    if (!e.empty()) {
      std::fprintf(stderr, "abic: %s: %s\n", input_name(file).c_str(), e.c_str());
      status = 1;
      continue;
    }
    if (sizes.empty()) status = 1;
    if (options.json) {
      std::string line = "{\"file\": " + json_quote(file);
      if (sizes.empty()) {
        line += ", \"width\": null, \"height\": null, \"kind\": null";
      } else {
        line += ", \"width\": " + std::to_string(sizes[0].width) +
                ", \"height\": " + std::to_string(sizes[0].height) +
                ", \"kind\": " + json_quote(kind_name(sizes[0].kind));
      }
      line += ", \"candidates\": [";
      for (size_t i = 0; i < sizes.size(); ++i) line += (i ? ", " : "") + json_size(sizes[i]);
      line += "]}\n";
      std::fputs(line.c_str(), stdout);
      continue;
    }
    if (sizes.empty()) {
      std::fprintf(
          stderr, "abic: %s: no size fits this data (%s): it is cut, damaged or not ABIC data\n",
          input_name(file).c_str(),
          search_text(options.width, options.grey, options.max_width, options.max_height).c_str());
      continue;
    }
    std::printf("%s: %s\n  decode with: %s\n", input_name(file).c_str(),
                size_text(sizes[0]).c_str(),
                decode_command_for(options.program, file, sizes[0]).c_str());
    for (size_t i = 1; i < sizes.size(); ++i) {
      std::printf("  also fits: %s\n", size_text(sizes[i]).c_str());
    }
  }
  return status;
}

}  // namespace abic::tool
