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
using decoding::nothing_found;
using decoding::probe_sizes;
using decoding::search_text;
using decoding::size_text;
using decoding::SizeSearchResult;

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

abic_size size_of(const abic_candidate& c) {
  return {c.width, c.height, c.kind};
}

std::string json_candidate(const abic_candidate& c) {
  return "{\"width\": " + std::to_string(c.width) + ", \"height\": " + std::to_string(c.height) +
         ", \"kind\": " + json_quote(kind_name(c.kind)) +
         ", \"proven\": " + (c.proven != 0 ? "true" : "false") +
         ", \"padding\": " + std::to_string(c.padding) + "}";
}

// The JSON line of one file: the first candidate at the top level (null when nothing fits),
// whether it is proven, its padding, a tie, what the search did, and every candidate.
std::string json_line(const std::string& file, const SizeSearchResult& found) {
  const std::vector<abic_candidate>& c = found.candidates;
  const bool any = !c.empty() && c[0].proven != 0;
  std::string line = "{\"file\": " + json_quote(file);
  if (!any) {
    line += ", \"width\": null, \"height\": null, \"kind\": null, \"proven\": false";
  } else {
    line += ", \"width\": " + std::to_string(c[0].width) +
            ", \"height\": " + std::to_string(c[0].height) +
            ", \"kind\": " + json_quote(kind_name(c[0].kind)) + ", \"proven\": true" +
            ", \"padding\": " + std::to_string(c[0].padding);
  }
  if (found.result.tie != 0) line += ", \"tie\": true";
  line += ", \"widths_tried\": " + std::to_string(found.result.widths_tried);
  line += ", \"budget_exhausted\": ";
  line += found.result.budget_exhausted != 0 ? "true" : "false";
  line += ", \"candidates\": [";
  for (size_t i = 0; i < c.size(); ++i) line += (i ? ", " : "") + json_candidate(c[i]);
  return line + "]}\n";
}

const char* proof_text(const abic_candidate& c) {
  return c.proven != 0 ? "proven by re-encoding" : "ends exactly, but re-encoding differs";
}

}  // namespace

int run_probe(const ProbeOptions& options) {
  const std::vector<std::string> files =
      options.files.empty() ? std::vector<std::string>{"-"} : options.files;
  int status = 0;
  for (const std::string& file : files) {
    std::vector<uint8_t> data;
    SizeSearchResult found;
    std::string e = read_abic_data(file, data);
    if (e.empty() && options.width == 0) e = image_file_refusal(data);
    if (e.empty()) {
      e = probe_sizes(data, options.width, options.grey, options.max_width, options.max_height,
                      options.all, options.effort, true, found);
    }
    if (!e.empty()) {
      std::fprintf(stderr, "abic: %s: %s\n", input_name(file).c_str(), e.c_str());
      status = 1;
      continue;
    }
    const std::vector<abic_candidate>& c = found.candidates;
    const bool any = !c.empty() && c[0].proven != 0;
    if (!any) status = 1;
    if (options.json) {
      std::fputs(json_line(file, found).c_str(), stdout);
      continue;
    }
    if (!any) {
      std::fprintf(
          stderr, "abic: %s: %s\n", input_name(file).c_str(),
          nothing_found(found, options.width, options.grey, options.max_width, options.max_height)
              .c_str());
      for (const abic_candidate& k : c) {
        std::fprintf(stderr, "  ends exactly at %s, but re-encoding differs: not its size\n",
                     size_text(size_of(k)).c_str());
      }
      continue;
    }
    std::printf("%s: %s, %s\n", input_name(file).c_str(), size_text(size_of(c[0])).c_str(),
                proof_text(c[0]));
    if (c[0].padding > 0) {
      std::printf("  padding: %d zero byte%s after the code string\n", c[0].padding,
                  c[0].padding == 1 ? "" : "s");
    }
    if (found.result.tie != 0) {
      std::printf("  tie: the first size is not clearly the image's; give the size to decode\n");
    } else {
      std::printf("  decode with: %s\n",
                  decode_command_for(options.program, file, size_of(c[0])).c_str());
    }
    for (size_t i = 1; i < c.size(); ++i) {
      std::printf("  also %s: %s, %s\n", c[i].proven != 0 ? "fits" : "ends exactly at",
                  size_text(size_of(c[i])).c_str(), proof_text(c[i]));
    }
  }
  return status;
}

}  // namespace abic::tool
