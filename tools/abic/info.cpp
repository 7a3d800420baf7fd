// abic info: what each file is. An image file the tool reads is described from its header and
// pixels; ABIC data by the size its data proves; anything else by what it is.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <abic/common.h>

#include "../../decoding/size_search.h"
#include "../../imageio/byte_io.h"
#include "../../imageio/image.h"
#include "../../imageio/output_file.h"
#include "commands.h"
#include "host_codec.h"
#include "json.h"
#include "manifest.h"

namespace abic::tool {

using namespace abic::imageio;

namespace {

// What one file is.
struct Facts {
  std::string format;  // "PBM", "PNG", "TIFF", "ABIC", "JPEG", ...; empty when unknown
  int32_t width = 0;   // 0: not known
  int32_t height = 0;
  bool grey = false;
  int levels = 0;  // grey levels of the input (2 for bi-level); 0 for colour or unknown
  bool colour = false;
  int pages = 0;
  Resolution resolution;
  int64_t bytes = -1;
  std::string note;   // what it is, when it is neither an image the tool reads nor ABIC data
  std::string error;  // why it could not be described
};

// Formats the tool does not read, told by a signature that the rest of the header confirms.
std::string foreign_format(const std::vector<uint8_t>& d) {
  const auto starts = [&](const char* magic) {
    const size_t n = std::strlen(magic);
    return d.size() >= n && std::memcmp(d.data(), magic, n) == 0;
  };
  if (d.size() >= 4 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return "JPEG";
  if (starts("GIF87a") || starts("GIF89a")) return "GIF";
  if (starts("%PDF-")) return "PDF";
  if (d.size() >= 26 && starts("BM")) {
    const uint32_t size = d[2] | d[3] << 8 | d[4] << 16 | static_cast<uint32_t>(d[5]) << 24;
    if (size == d.size()) return "BMP";
  }
  return {};
}

// Text: no NUL and nothing but printable bytes, blanks and line ends in its first 64 KiB (bytes
// of 0x80 and above count as printable, for UTF-8).
bool looks_like_text(const std::vector<uint8_t>& d) {
  const size_t n = std::min<size_t>(d.size(), 65536);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = d[i];
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') return false;
    if (c == 0x7F) return false;
  }
  return true;
}

std::string dpi_text(const Resolution& r) {
  if (!r.known() || r.unit == Resolution::Unit::none) return {};
  const double scale = r.unit == Resolution::Unit::centimetre ? 2.54 : 1.0;
  char text[64];
  std::snprintf(text, sizeof text, "%g x %g dpi", std::round(r.x * scale * 100) / 100,
                std::round(r.y * scale * 100) / 100);
  return text;
}

// Reads every image of an image file, for its header, levels and pages.
bool describe_image(const std::vector<uint8_t>& data, Facts& f) {
  ImageFile file;
  file.open(data.data(), data.size());
  std::vector<uint8_t> scratch;
  const RowStorage storage = [&](const ImageHeader&, size_t bytes) {
    scratch.resize(bytes);
    return scratch.data();
  };
  ReadInfo info;
  if (!file.more()) return false;
  if (std::string e = file.next(storage, info); !e.empty()) {
    f.error = e;
    return true;
  }
  f.format = format_name(info.format);
  f.width = info.header.width;
  f.height = info.header.height;
  f.grey = info.header.kind == PixelKind::grey4;
  f.resolution = info.resolution;
  f.colour = info.reduced && info.levels == 0;
  f.levels = info.reduced ? info.levels : f.grey ? 16 : 2;
  int total = 1;
  if (std::string e = file.count_all(total); !e.empty()) f.error = e;
  f.pages = total;
  return true;
}

Facts describe(const std::string& file) {
  Facts f;
  struct stat st;
  if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    f.note = "a folder";
    return f;
  }
  std::vector<uint8_t> data;
  if (std::string e = read_whole_file(file, data); !e.empty()) {
    f.error = e;
    return f;
  }
  f.bytes = static_cast<int64_t>(data.size());
  if (data.empty()) {
    f.note = "an empty file";
    return f;
  }
  // An image file first: a header that parses and a raster the file holds. ABIC data that reads
  // as one by chance is far less likely than an image file.
  if (!decoding::image_file_kind(data).empty() ||
      (data.size() >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '7')) {
    Facts image = f;
    if (describe_image(data, image) &&
        (image.error.empty() || !decoding::image_file_kind(data).empty())) {
      return image;
    }
  }
  if (const std::string other = foreign_format(data); !other.empty()) {
    f.format = other;
    f.note = "a " + other + " file, which abic does not read";
    return f;
  }
  abic_size found{};
  std::string report;
  f.format = "ABIC";
  if (find_proven_size(data, 0, false, found, report).empty()) {
    f.width = found.width;
    f.height = found.height;
    f.grey = found.kind == ABIC_KIND_GREY;
    f.levels = f.grey ? 16 : 2;
  } else if (looks_like_text(data)) {
    f.format = "text";
    f.note = "a text file, not ABIC data";
  }
  return f;
}

std::string kind_word(const Facts& f) {
  return f.grey ? "grey" : "bi-level";
}

std::string ratio_of(const Facts& f) {
  const uint64_t raw =
      raw_raster_bytes({f.width, f.height, f.grey ? PixelKind::grey4 : PixelKind::bilevel});
  char text[32];
  std::snprintf(text, sizeof text, "%.1f",
                static_cast<double>(raw) / static_cast<double>(std::max<int64_t>(f.bytes, 1)));
  return text;
}

std::string text_line(const std::string& file, const Facts& f) {
  std::string line = input_name(file) + ": ";
  if (!f.note.empty()) return line + f.note;
  if (f.format == "ABIC") {
    if (f.width == 0) {
      return line + "ABIC data? no size fits (cut, damaged or not ABIC data), " +
             std::to_string(f.bytes) + " bytes";
    }
    return line + "ABIC data, " + std::to_string(f.width) + " x " + std::to_string(f.height) + " " +
           kind_word(f) + " (proven by the data), " + std::to_string(f.bytes) + " bytes, ratio " +
           ratio_of(f) + ":1";
  }
  line += f.format + ", " + std::to_string(f.width) + " x " + std::to_string(f.height) + " " +
          (f.colour ? "colour (encoded as grey)" : kind_word(f));
  if (!f.colour) {
    line += ", " + std::to_string(f.levels) + " levels";
    if (f.levels > 16) line += " (encoded as 16)";
  }
  line += ", " + std::to_string(f.pages) + (f.pages == 1 ? " image" : " images");
  if (const std::string dpi = dpi_text(f.resolution); !dpi.empty()) line += ", " + dpi;
  return line;
}

JsonObject json_line(const std::string& file, const Facts& f) {
  JsonObject j;
  j.add("file", input_label(file));
  j.add("format", f.format.empty() ? std::string("unknown") : f.format);
  if (f.width > 0) {
    j.add("width", int64_t{f.width})
        .add("height", int64_t{f.height})
        .add("kind", f.colour ? "colour"
                     : f.grey ? "grey"
                              : "bi-level");
    if (f.levels > 0) j.add("levels", int64_t{f.levels});
  }
  if (f.pages > 0) j.add("pages", int64_t{f.pages});
  if (f.resolution.known() && f.resolution.unit != Resolution::Unit::none) {
    const double scale = f.resolution.unit == Resolution::Unit::centimetre ? 2.54 : 1.0;
    j.add("xdpi", f.resolution.x * scale).add("ydpi", f.resolution.y * scale);
  }
  if (f.bytes >= 0) j.add("bytes", f.bytes);
  if (f.format == "ABIC" && f.width > 0) j.add("ratio", std::stod(ratio_of(f)));
  const bool bad = !f.error.empty() || (f.format == "ABIC" && f.width == 0);
  j.add("status", bad ? "error" : "ok");
  j.add("message", !f.error.empty() ? f.error
                   : bad            ? "no size fits: cut, damaged or not ABIC data"
                                    : f.note);
  return j;
}

}  // namespace

int run_info(const InfoOptions& options) {
  int status = 0;
  JsonLines json(1);
  for (const std::string& file : options.files) {
    const Facts f = describe(file);
    const bool bad = !f.error.empty() || (f.format == "ABIC" && f.width == 0);
    if (bad) status = 1;
    if (options.json) {
      if (std::string e = json.write(json_line(file, f)); !e.empty()) {
        std::fprintf(stderr, "abic: %s\n", e.c_str());
        return 1;
      }
      if (!f.error.empty()) {
        std::fprintf(stderr, "abic: %s: %s\n", input_name(file).c_str(), f.error.c_str());
      }
      continue;
    }
    if (!f.error.empty()) {
      std::fprintf(stderr, "abic: %s: %s\n", input_name(file).c_str(), f.error.c_str());
      continue;
    }
    std::printf("%s\n", text_line(file, f).c_str());
  }
  return status;
}

}  // namespace abic::tool
