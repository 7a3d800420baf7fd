#include "probe.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include <abic/common.h>

#include "../../archive/manifest.h"
#include "../../decoding/size_check.h"
#include "../../decoding/size_search.h"
#include "../../imageio/output_file.h"
#include "commands.h"
#include "host_codec.h"
#include "json.h"

namespace abic::tool {

using namespace abic::archive;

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

// lstat does not follow links, so a symbolic link whose target is gone still counts as a taken
// name.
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
         std::to_string(size.height) + (grey ? " --grey" : "") + command_files(file, out);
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
  // Only the first candidate is looked at. When it is unproven the top-level size is null and
  // padding is left out, but the candidate still appears in the list at the end.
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
  // The tie key is written only when there is a tie, so a reader must take its absence as false.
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

namespace {

// The file's name as a row of the manifest at `manifest` names it: relative to the manifest's
// folder.
std::string relative_to_manifest(const std::string& file, const std::string& manifest) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder = fs::absolute(fs::path(manifest), ec).parent_path();
  // Both paths are made absolute and normalised as text, without resolving symbolic links. With
  // the manifest out/manifest.csv, the file out/a/x.abic becomes a/x.abic and in/x.abic becomes
  // ../in/x.abic.
  const fs::path whole = fs::absolute(fs::path(file), ec).lexically_normal();
  const fs::path rel = whole.lexically_relative(folder.lexically_normal());
  // An empty result means that no relative path exists between the two, so the absolute one is
  // used.
  return rel.empty() ? whole.string() : rel.string();
}

// Reads `file` and finds its proven size for a manifest's row. Returns an empty string or why the
// file gets no row.
std::string probe_for_row(const ProbeOptions& options, const std::string& file,
                          std::vector<uint8_t>& data, abic_size& found) {
  std::string e = manifest_name_refusal(file);
  if (e.empty()) e = read_abic_input(file, data, AbicSource::named);
  if (e.empty() && options.width == 0) e = image_file_refusal(data);
  std::string report;
  bool tie = false;
  if (e.empty()) {
    e = find_proven_size(data, options.width, options.grey, found, report, &tie);
    if (e.empty() && tie) e = report + "; sizes tie, so it is left out of the manifest";
  }
  return e;
}

// probe --write-manifest: each file's proven size into the manifest. A file with no proven size,
// or with a tie between sizes, gets no row (a row is a size to decode with, and a guess would
// decode the wrong image) and is reported; the status is then 1.
int write_probed_manifest(const ProbeOptions& options) {
  if (options.files.empty()) throw UsageError("--write-manifest needs the files to probe");
  for (const std::string& f : options.files) {
    if (f == "-") throw UsageError("--write-manifest probes named files only, not standard input");
  }
  // With --pages-from-names, the files named as a batch names the images of an input of several
  // (STEM-N.abic) are the pages of document STEM, when two files or more share the STEM: a batch
  // numbers only the images of an input that holds several, and a lone STEM-N.abic is more likely
  // a file of its own named so.
  std::map<std::string, size_t> stems;
  if (options.pages_from_names) {
    for (const std::string& file : options.files) {
      std::string stem;
      int64_t page = 0;
      if (batch_page_of_name(file, stem, page)) ++stems[stem];
    }
  }
  std::vector<ManifestEntry> entries;
  size_t left_out = 0, pages = 0;
  std::set<std::string> documents;
  for (const std::string& file : options.files) {
    std::vector<uint8_t> data;
    abic_size found{};
    if (const std::string e = probe_for_row(options, file, data, found); !e.empty()) {
      std::fprintf(stderr, "abic: %s: %s\n", input_name(file).c_str(), e.c_str());
      ++left_out;
      continue;
    }
    const bool grey = found.kind == ABIC_KIND_GREY;
    const uint64_t raw =
        raw_raster_bytes({found.width, found.height, grey ? PixelKind::grey4 : PixelKind::bilevel});
    const std::string ratio = ratio_number(raw, static_cast<int64_t>(data.size()));
    entries.push_back({relative_to_manifest(file, options.write_manifest),
                       found.width,
                       found.height,
                       grey,
                       {{"bytes", std::to_string(data.size())}, {"ratio", ratio}}});
    std::string stem;
    int64_t page = 0;
    std::string page_json;
    if (options.pages_from_names && batch_page_of_name(file, stem, page) && stems[stem] > 1) {
      entries.back().extra.emplace_back("document", stem);
      entries.back().extra.emplace_back("page", std::to_string(page));
      page_json = ", \"document\": " + json_quote(stem) + ", \"page\": " + std::to_string(page);
      documents.insert(stem);
      ++pages;
    }
    if (options.json) {
      std::printf(
          "{\"file\": %s, \"width\": %d, \"height\": %d, \"kind\": %s%s, \"status\": "
          "\"ok\"}\n",
          json_quote(file).c_str(), found.width, found.height,
          json_quote(kind_name(found.kind)).c_str(), page_json.c_str());
    }
  }
  if (!entries.empty()) {
    std::error_code made;
    const std::filesystem::path folder =
        std::filesystem::path(options.write_manifest).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, made);
    if (std::string e = save_batch_manifest(options.write_manifest, entries); !e.empty()) {
      std::fprintf(stderr, "abic: %s: %s\n", options.write_manifest.c_str(), e.c_str());
      return 1;
    }
  }
  std::string pages_text;
  if (options.pages_from_names) {
    pages_text = ", " + std::to_string(pages) + " of them as pages of " +
                 std::to_string(documents.size()) + " document" +
                 (documents.size() == 1 ? "" : "s");
  }
  if (!options.quiet || left_out != 0)
    std::fprintf(stderr, "abic: %zu of %zu files written to %s%s%s\n", entries.size(),
                 options.files.size(), options.write_manifest.c_str(), pages_text.c_str(),
                 left_out == 0 ? "" : "; the others are left out, as said above");
  return left_out == 0 ? 0 : 1;
}

}  // namespace

int run_probe(const ProbeOptions& options) {
  if (!options.write_manifest.empty()) return write_probed_manifest(options);
  const std::vector<std::string> files =
      options.files.empty() ? std::vector<std::string>{"-"} : options.files;
  int status = 0;
  for (const std::string& file : files) {
    std::vector<uint8_t> data;
    SizeSearchResult found;
    std::string e = read_abic_input(file, data, AbicSource::named);
    if (e.empty() && options.width == 0) e = image_file_refusal(data);
    if (e.empty()) {
      e = probe_sizes(data, options.width, options.grey, options.max_width, options.max_height,
                      options.all, options.effort, true, found);
    }
    if (!e.empty()) {
      std::fprintf(stderr, "abic: %s: %s\n", input_name(file).c_str(), e.c_str());
      // A script reading the lines gets one for every file, this one too.
      if (options.json) {
        std::fputs(("{\"file\": " + json_quote(file) +
                    ", \"status\": \"error\", \"message\": " + json_quote(e) + "}\n")
                       .c_str(),
                   stdout);
      }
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
    // Quiet: the exit status alone says whether every file fits a size.
    if (options.quiet) continue;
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
    // The other sizes are named when one is close to the first (a tie) or when every fit is
    // asked for: a fax page's grey reading, far behind, is no news.
    if (found.result.tie == 0 && !options.all) continue;
    for (size_t i = 1; i < c.size(); ++i) {
      std::printf("  also %s: %s, %s\n", c[i].proven != 0 ? "fits" : "ends exactly at",
                  size_text(size_of(c[i])).c_str(), proof_text(c[i]));
    }
  }
  return status;
}

}  // namespace abic::tool
