#include "reports.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include <abic/abic.h>

#include "../../archive/manifest.h"
#include "../../archive/worker_pool.h"
#include "../../decoding/decode_abic.h"
#include "../../decoding/row_sinks.h"
#include "../../decoding/size_search.h"
#include "../../imageio/byte_io.h"
#include "../../imageio/image.h"
#include "../../imageio/output_file.h"
#include "commands.h"
#include "documents.h"
#include "host_codec.h"
#include "json.h"
#include "progress.h"

namespace abic::tool {

using namespace abic::imageio;

void fail_line(const std::string& subject, const std::string& reason) {
  if (subject.empty()) {
    std::fprintf(stderr, "abic: %s\n", reason.c_str());
  } else {
    std::fprintf(stderr, "abic: %s: %s\n", subject.c_str(), reason.c_str());
  }
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True when both names lead to one existing file.
bool same_file(const std::string& a, const std::string& b) {
  if (a == "-" || b == "-") return false;
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::string kind_text(const ImageHeader& h) {
  return std::to_string(h.width) + " x " + std::to_string(h.height) +
         (h.kind == PixelKind::bilevel ? " bi-level" : " 4-bit grey");
}

// The decode command that gives the image back as it was read: its size and kind, and the
// resolution the input gave, so that the restored file says what the original said.
std::string decode_command(const std::string& program, const ReadInfo& info,
                           const std::string& abic_file, const std::string& image_file) {
  const ImageHeader& h = info.header;
  std::string cmd = shell_quote(program) + " decode --width " + std::to_string(h.width) +
                    " --height " + std::to_string(h.height);
  if (h.kind == PixelKind::grey4) cmd += " --grey";
  if (const std::optional<imageio::Dpi> dpi = input_dpi(info.resolution)) {
    cmd += " --dpi " + imageio::format_dpi_value(dpi->x);
    if (dpi->y != dpi->x) cmd += "x" + imageio::format_dpi_value(dpi->y);
  }
  return cmd + command_files(abic_file, image_file);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What became of the input's pixels, in the words of a JSON line's message ("" when nothing).
std::string kind_note(const ReadInfo& info) {
  if (info.made_bilevel && info.two_level) return "black and white only: coded as bi-level";
  if (info.made_bilevel && info.two_colours) {
    return "two colours only, " + info.colours.names() + ": coded as bi-level, the darker black";
  }
  if (info.made_bilevel) {
    return "made bi-level at the threshold of " + std::to_string(info.threshold_percent) + " %";
  }
  if (info.made_grey) return "bi-level coded as 4-bit grey";
  if (info.reduced) return "reduced to 16 grey levels";
  return "";
}

// What verify proved of an image: the pixels as read, or the image after a reduction.
std::string verify_claim(const ReadInfo& info) {
  if (info.made_bilevel && info.two_colours) {
    return "identical after the reduction of its two colours to bi-level";
  }
  if (info.made_bilevel && !info.two_level) {
    return "identical after the reduction to bi-level at the threshold of " +
           std::to_string(info.threshold_percent) + " %";
  }
  if (info.reduced) return "identical after the reduction to 16 levels";
  return "every pixel identical";
}

// The --json line of one encoded image.
JsonObject encode_json(const std::string& input, const EncodedImage& image) {
  const ImageHeader& h = image.info.header;
  JsonObject json;
  json.add("file", input_label(input));
  if (image.index > 0) json.add("image", int64_t{image.index});
  json.add("output", output_label(image.output))
      .add("width", int64_t{h.width})
      .add("height", int64_t{h.height})
      .add("kind", manifest_kind(h.kind == PixelKind::grey4))
      .add("bytes_in", static_cast<int64_t>(raw_raster_bytes(h)))
      .add("bytes_out", image.bytes)
      .add("seconds", image.seconds)
      .add("status", "ok")
      .add("reduced", image.info.reduced)
      .add("message", kind_note(image.info));
  return json;
}

// The --json line of a file that failed.
// Every field of a success line is there, null where the failure came before it was known.
// `output` names the output when one was named ("" else), `header` the image when its size and
// kind were known (width 0 else).
JsonObject failure_json(const std::string& file, const std::string& message, double seconds,
                        const std::string& output, const ImageHeader& header) {
  JsonObject json;
  json.add("file", input_label(file));
  if (output.empty()) {
    json.add_null("output");
  } else {
    json.add("output", output_label(output));
  }
  if (header.width > 0 && header.height > 0) {
    json.add("width", int64_t{header.width})
        .add("height", int64_t{header.height})
        .add("kind", manifest_kind(header.kind == PixelKind::grey4));
  } else {
    json.add_null("width").add_null("height").add_null("kind");
  }
  json.add_null("bytes_in")
      .add_null("bytes_out")
      .add("seconds", seconds)
      .add("status", "error")
      .add_null("reduced")
      .add("message", message);
  return json;
}

// The extension of `path` when it is one of an image format's (.pbm .pgm .ppm .pnm .pam .png
// .tif .tiff .pdf, in any case), else "".
std::string image_extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* known :
       {".pbm", ".pgm", ".ppm", ".pnm", ".pam", ".png", ".tif", ".tiff", ".pdf"}) {
    if (ext == known) return ext;
  }
  return "";
}

// The reason an image input was refused, with a pointer to the right command when the file is
// named as ABIC data: such data has no signature, so only its name can tell.
std::string image_refusal(const std::string& file, const std::string& reason) {
  const size_t dot = file.rfind('.');
  std::string ext = dot == std::string::npos ? "" : file.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext != ".abic" || reason.rfind("not an image this tool reads", 0) != 0) return reason;
  return reason +
         "; a .abic file holds ABIC data: 'abic probe' finds its size and 'abic decode' "
         "restores the image";
}

// Runs `command` on the one file `input`; with `json`, a usage mistake found on the way (the
// size found too large for the codec, IN and OUT the same file) still gives the file its line.
int with_json_line(const std::string& input, bool json, const std::function<int()>& command) {
  if (!json) return command();
  const auto start = std::chrono::steady_clock::now();
  try {
    return command();
  } catch (const UsageError& e) {
    JsonLines(1).write(failure_json(input, e.what(), seconds_since(start)));
    throw;
  }
}

bool name_taken(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// What the input held, in a few words, for a notice: "256 grey levels", "colour", ...
std::string held_text(const ReadInfo& info) {
  if (info.levels > 0) return std::to_string(info.levels) + " grey levels";
  if (info.colour || (info.reduced && !info.made_bilevel)) return "colour";
  return "grey";
}

// The notices of an input whose pixels were changed on the way to the codec, or whose kind was
// chosen other than by its container: each a line of its own.
std::string reduction_notice(const std::string& label, const ReadInfo& info) {
  std::string text;
  const std::string head = "abic: " + label + ": notice: ";
  if (info.orientation != 1) {
    text += head + "TIFF Orientation " + std::to_string(info.orientation) +
            " applied: the page is coded upright (ABIC data keeps no orientation)\n";
  }
  // Each reduction names the option that keeps more of the input.
  if (info.made_bilevel && info.two_level) {
    text +=
        head + "every pixel is exactly black or white: coded as bi-level (--grey keeps it grey)\n";
  } else if (info.made_bilevel && info.two_colours) {
    text += head + "exactly two colours, " + info.colours.names() +
            ": coded as bi-level, the darker black; decoding gives the bi-level image (--grey "
            "keeps them as grey levels)\n";
  } else if (info.made_bilevel) {
    text += head + held_text(info) + " made bi-level at the threshold of " +
            std::to_string(info.threshold_percent) +
            " % (--bi-level); decoding gives the bi-level image (--grey keeps 16 grey levels)\n";
  } else if (info.made_grey) {
    text += head + "bi-level coded as 4-bit grey (--grey)\n";
  } else if (info.reduced) {
    text += head + held_text(info) +
            " reduced to 16 grey levels, the most ABIC codes; decoding gives the reduced image "
            "(--bi-level codes it as bi-level instead)\n";
  }
  return text;
}

// What one encode reports: the image, the bytes, the ratio, and how to get the image back.
std::string encode_report(const std::string& program, const EncodedImage& image) {
  const uint64_t raw = raw_raster_bytes(image.info.header);
  std::string text = reduction_notice(image.label, image.info);
  text += image.label + ": " + kind_text(image.info.header) + ", " + std::to_string(raw) +
          " bytes of raster -> " + std::to_string(image.bytes) + " bytes of ABIC (" +
          ratio_text(raw, image.bytes) + ")\n";
  text +=
      "  restore with: " + decode_command(program, image.info, image.output, image.restore) + "\n";
  return text;
}

void write_unread_manifest_lines(int fd, const std::string& name, const std::string& why,
                                 const char* not_done, JsonLines& json) {
  archive::ManifestReader again;
  size_t last_line = 1;  // the header's
  if (::lseek(fd, 0, SEEK_SET) == 0 && again.open_descriptor(fd, name).empty()) {
    for (archive::ManifestRow row; again.next(row) && json.error().empty();) {
      last_line = row.line;
      JsonObject line;
      line.add("file", row.fields.empty() ? "" : row.fields[0])
          .add("line", static_cast<int64_t>(row.line))
          .add("status", "error")
          .add("cause", "manifest_unreadable")
          .add("message",
               std::string(not_done) + ": the manifest cannot be read to its end: " + why);
      json.write(line);
    }
  }
  json.write(
      not_reached_line("the rows after line " + std::to_string(last_line) + ", if any, are", why));
}

JsonObject not_reached_line(const std::string& rows, const std::string& why) {
  JsonObject rest;
  rest.add("file", "")
      .add_null("line")
      .add("status", "error")
      .add("cause", "not_reached")
      .add("message", rows + " not reached: the manifest cannot be read further: " + why);
  return rest;
}

}  // namespace abic::tool
