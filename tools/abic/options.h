// The options of the tool's commands, as the command line gives them, and the one place where a
// decode's options become the archive's decode settings. The commands and the roads they take
// all include this, and none of them another command's file.
#ifndef ABIC_TOOLS_OPTIONS_H
#define ABIC_TOOLS_OPTIONS_H

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../archive/decode_step.h"
#include "../../imageio/image.h"
#include "../../imageio/page_resolution.h"

namespace abic::tool {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The pixel limit of commands that work through many files when --max-pixels is not given.
using archive::kBatchMaxPixels;

struct EncodeOptions {
  std::vector<std::string> files;  // IN OUT, or the inputs of a batch
  std::string output_dir;          // set: batch mode
  unsigned jobs = 0;               // 0: one per core
  uint64_t max_pixels = 0;         // --max-pixels; 0: not given (see kBatchMaxPixels)
  bool quiet = false;
  bool json = false;  // one JSON line per image on standard output
  // A batch: an input whose outputs exist and are listed in the manifest is not encoded again.
  bool skip_existing = false;
  bool verbose = false;          // a batch: each image's line and restore command too
  std::string program = "abic";  // how the tool was started, for the printed decode command
  imageio::KindChoice kind;      // --bi-level, --threshold, --grey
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
  // Batch: the files of a folder decode (--output-dir without --manifest), each into DIR/STEM.EXT.
  std::vector<std::string> files;
  bool skip_existing = false;  // an output that exists is left as it is and counted as skipped
  bool verbose = false;        // a line per file, not only the failures and the summary
  // --dpi: the resolution of pages whose manifest row gives none (and of a single file); else
  // the resolution rule's (imageio/page_resolution.h).
  std::optional<imageio::Dpi> dpi;
  // --document PATH: the ABIC files `pages`, in order, as one PDF or multi-page TIFF.
  std::string document;
  std::vector<std::string> pages;
  // --ocr: each page of a PDF recognised and given an invisible text layer; --to txt writes the
  // recognised text instead (and implies it). Languages as tesseract takes them (--ocr-lang).
  bool ocr = false;
  std::string ocr_lang = "eng";
  // --keep-good-pages: a manifest's document with bad pages is written from its good ones.
  bool keep_good_pages = false;
};

// verify --manifest: every row's data checked to be exactly an image of its size, nothing written.
struct ManifestVerifyOptions {
  std::string manifest;
  unsigned jobs = 0;
  bool json = false;
  bool verify_size = false;  // also prove each size by encoding the decoded image again
  bool quiet = false;
  uint64_t max_pixels = 0;
};

// info: what each file is.
struct InfoOptions {
  std::vector<std::string> files;
  bool json = false;
};

// The decode settings of `road` under these options: --no-size-check, --verify-size, --to, --dpi
// and --max-pixels reach every road through here.
archive::DecodeSettings decode_settings(const DecodeOptions& options, archive::Road road);
// The settings of verify --manifest's check, the decode step of every row: --verify-size and
// --max-pixels reach it through here.
archive::DecodeSettings verify_settings(const ManifestVerifyOptions& options);

// What a decode had to say of data it let through, as every road says it: marked
// "(--no-size-check)" when that option let the data through unchecked.
std::string decode_notice(const decoding::DecodeResult& decoded,
                          const archive::DecodeSettings& settings);

// Finds the size of the ABIC data of `file` when none is given (archive::find_step_size) and says
// on standard error which one is used ("abic: FILE: size found: ..."), unless `quiet`; with
// `said`, the line is added there instead, for a caller that prints it in its turn (above a
// progress bar). Returns an empty string with `header` set, or why no size can be used.
std::string find_and_say_size(const std::string& file, std::span<const uint8_t> data, int32_t width,
                              bool grey, const archive::DecodeSettings& settings, bool quiet,
                              imageio::ImageHeader& header, std::string* said = nullptr);

// The extension of the outputs --to names for a decode into a folder (archive::output_extension);
// throws UsageError when --to names no format the tool writes.
std::string output_extension_of(const std::string& to);

}  // namespace abic::tool

#endif
