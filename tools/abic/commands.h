// The abic tool's commands, each returning the process's exit status: 0 success, 1 failure.
// Usage mistakes that the argument parser cannot see are reported by throwing UsageError, which
// main turns into exit status 2.
#ifndef ABIC_TOOLS_COMMANDS_H
#define ABIC_TOOLS_COMMANDS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../../imageio/page_resolution.h"

namespace abic::tool {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The pixel limit of commands that work through many files from one command line (a batch, a
// manifest) when --max-pixels is not given: 2^28 pixels, a 16384 x 16384 image (32 MiB of
// bi-level raster, 128 MiB of grey), so that the jobs running at once stay within memory. A
// command on one file has no limit but the codec's unless --max-pixels is given.
inline constexpr uint64_t kBatchMaxPixels = uint64_t{1} << 28;

struct EncodeOptions {
  std::vector<std::string> files;  // IN OUT, or the inputs of a batch
  std::string output_dir;          // set: batch mode
  unsigned jobs = 0;               // 0: one per core
  uint64_t max_pixels = 0;         // --max-pixels; 0: not given (see kBatchMaxPixels)
  bool quiet = false;
  bool json = false;             // one JSON line per image on standard output
  std::string program = "abic";  // how the tool was started, for the printed decode command
};

struct DecodeOptions {
  int64_t width = 0;   // 0: found from the data
  int64_t height = 0;  // 0: found from the data
  bool grey = false;
  bool size_check = true;    // refuse a size the data does not fit exactly
  bool verify_size = false;  // --verify-size: prove a given size by re-encoding as well
  double effort = 1.0;       // --effort: the size search's budget times this
  std::string to;            // the output format by name (pbm, pgm, png, tif), else by OUT's name
  uint64_t max_pixels = 0;   // --max-pixels; 0: not given (see kBatchMaxPixels)
  std::string input;
  std::string output;
  bool json = false;
  // Batch: every row of the manifest into the folder, `jobs` at once (0: one per core).
  std::string manifest;
  std::string output_dir;
  unsigned jobs = 0;
  bool quiet = false;
  // --dpi: the resolution of pages whose manifest row gives none (and of a single file); else
  // the resolution rule's (imageio/page_resolution.h).
  std::optional<imageio::Dpi> dpi;
  // --document PATH: the ABIC files `pages`, in order, as one PDF or multi-page TIFF.
  std::string document;
  std::vector<std::string> pages;
};

int run_encode(const EncodeOptions& options);
int run_decode(const DecodeOptions& options);
// max_pixels: --max-pixels, 0 when not given. json: one JSON line per image on standard output,
// the report on standard error.
int run_verify(const std::vector<std::string>& files, uint64_t max_pixels = 0, bool json = false);
// decode --manifest FILE --output-dir DIR: each row of the manifest into DIR/STEM.EXT; a bad row
// is reported with its line and skipped, and the status is 1 when any row failed.
int run_manifest_decode(const DecodeOptions& options);
// decode --document PATH FILE...: the files as the pages of one document; and a single-file decode
// to PDF (--to pdf, or OUT named .pdf), a document of one page.
int run_document_decode(const DecodeOptions& options);
// True when a single-file decode writes PDF: --to pdf, or no --to and OUT named .pdf.
bool decodes_to_pdf(const DecodeOptions& options);

// The text of a path safe to paste into a POSIX shell.
std::string shell_quote(const std::string& text);

// The image name that a decode of the ABIC data of `input` writes back: the input's own name when
// its extension is one the tool writes for that kind of image, else the name with its extension
// replaced by .pbm or .pgm; "-" stays "-".
std::string restore_name(const std::string& input, bool grey);

// The name the printed decode command restores `input` to: restore_name(input, grey) when no file
// of that name exists (by `taken`) and it is not the ABIC file, else STEM.restored.EXT, then
// STEM.restored-2.EXT and so on, so that running the command never overwrites a file.
std::string fresh_restore_name(const std::string& input, bool grey, const std::string& abic_file,
                               const std::function<bool(const std::string&)>& taken);

// The ABIC file a batch writes for `input` into `dir`: the input's base name with its extension
// replaced by .abic, and with "-N" before it for image N (from 1) of an input of several images
// (`image` 0: the only image).
std::string batch_output_name(const std::string& dir, const std::string& input, int image = 0);
// The STEM of those names: the input's file name without its folder and last extension.
std::string_view batch_output_stem(std::string_view input);

// A file name with every "%d" replaced by the number.
std::string numbered_name(const std::string& pattern, int number);

// restore_name for image N (from 1) of an input of several: "-N" before the extension.
std::string page_restore_name(const std::string& input, bool grey, int image);

}  // namespace abic::tool

#endif
