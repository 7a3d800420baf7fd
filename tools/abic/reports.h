// What the tool's commands report: the lines on standard error, the --json lines, the words for
// images, ratios and sizes, and the small checks on names that every command shares.
#ifndef ABIC_TOOLS_REPORTS_H
#define ABIC_TOOLS_REPORTS_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "../../imageio/image.h"
#include "../../imageio/output_file.h"
#include "json.h"

namespace abic::tool {

using imageio::ImageHeader;
using imageio::OutputFile;
using imageio::ReadInfo;

// One encoded image of an input: what it was, where its code string went and how to get the
// image back.
struct EncodedImage {
  std::string label;  // the input, and the image's number when it holds several
  ReadInfo info;
  int64_t bytes = 0;
  std::string output;
  std::string restore;               // the image file the printed decode command writes
  std::unique_ptr<OutputFile> file;  // the output, committed when every image is done
  int index = 0;                     // the image's number in an input of several, else 0
  double seconds = 0;                // the time to read and encode it
};

// A line on standard error: "abic: SUBJECT: REASON", or "abic: REASON" without a subject.
void fail_line(const std::string& subject, const std::string& reason);

// True for a folder, also through a link.
bool is_directory(const std::string& path);

// True when both names lead to one existing file.
bool same_file(const std::string& a, const std::string& b);

// The ratio as the manifest gives it: a plain number with one decimal.
std::string ratio_number(uint64_t raw, int64_t code);

// The ratio as a report gives it: "R:1".
std::string ratio_text(uint64_t raw, int64_t code);

// "W x H bi-level" or "W x H 4-bit grey".
std::string kind_text(const ImageHeader& h);

// The decode command that restores `abic_file` to `image_file`, quoted for a POSIX shell.
std::string decode_command(const std::string& program, const ImageHeader& h,
                           const std::string& abic_file, const std::string& image_file);

// The seconds since `start`.
double seconds_since(std::chrono::steady_clock::time_point start);

// What became of the input's pixels, in the words of a JSON line's message ("" when nothing).
std::string kind_note(const ReadInfo& info);

// What verify proved of an image: the pixels as read, or the image after a reduction.
std::string verify_claim(const ReadInfo& info);

// The --json line of one encoded image.
JsonObject encode_json(const std::string& input, const EncodedImage& image);

// The --json line of a file that failed.
// Every field of a success line is there, null where the failure came before it was known.
// `output` names the output when one was named ("" else), `header` the image when its size and
// kind were known (width 0 else).
JsonObject failure_json(const std::string& file, const std::string& message, double seconds,
                        const std::string& output = "", const ImageHeader& header = {});

// The extension of `path` when it is one of an image format's (.pbm .pgm .ppm .pnm .pam .png
// .tif .tiff .pdf, in any case), else "".
std::string image_extension(const std::string& path);

// The reason an image input was refused, with a pointer to the right command when the file is
// named as ABIC data: such data has no signature, so only its name can tell.
std::string image_refusal(const std::string& file, const std::string& reason);

// Runs `command` on the one file `input`; with `json`, a usage mistake found on the way (the
// size found too large for the codec, IN and OUT the same file) still gives the file its line.
int with_json_line(const std::string& input, bool json, const std::function<int()>& command);

bool name_taken(const std::string& path);

// What the input held, in a few words, for a notice: "256 grey levels", "colour", ...
std::string held_text(const ReadInfo& info);

// The notices of an input whose pixels were changed on the way to the codec, or whose kind was
// chosen other than by its container: each a line of its own.
std::string reduction_notice(const std::string& label, const ReadInfo& info);

// What one encode reports: the image, the bytes, the ratio, and how to get the image back.
std::string encode_report(const std::string& program, const EncodedImage& image);

// The --json lines of a manifest that cannot be read to its end (`why`), so that a program
// reading them still learns the fate of every row: one for each row read before the failure,
// none of which is checked or decoded (the rows after it are unknown, and any of them might
// name a file that an output would replace), and one for the rows not reached. Reads the
// manifest again from the start of `fd`, a row at a time.
void write_unread_manifest_lines(int fd, const std::string& name, const std::string& why,
                                 const char* not_done, JsonLines& json);
// The --json line of the rows of a manifest not reached (`count` of them, when known: a manifest
// read whole once and then not, as when it changed), which cannot be read further (`why`).
JsonObject not_reached_line(const std::string& rows, const std::string& why);

}  // namespace abic::tool

#endif
