// The abic tool's commands, each returning the process's exit status: 0 success, 1 failure.
// Usage mistakes that the argument parser cannot see are reported by throwing UsageError, which
// main turns into exit status 2.
#ifndef ABIC_TOOLS_COMMANDS_H
#define ABIC_TOOLS_COMMANDS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <abic/probe.h>
#include "../../archive/names.h"
#include "../../imageio/image.h"
#include "../../imageio/page_resolution.h"
#include "options.h"

namespace abic::tool {

int run_encode(const EncodeOptions& options);
int run_decode(const DecodeOptions& options);
// max_pixels: --max-pixels, 0 when not given. json: one JSON line per image on standard output,
// the report on standard error.
int run_verify(const std::vector<std::string>& files, uint64_t max_pixels = 0, bool json = false);
// verify --manifest: the status is 1 when any row is bad.
int run_manifest_verify(const ManifestVerifyOptions& options);
int run_info(const InfoOptions& options);
// decode --output-dir DIR FILE...: each file into DIR/STEM.EXT, in parallel, at the size given or
// the one its data proves.
int run_folder_decode(const DecodeOptions& options);

// The size of ABIC data proven from the data alone, as every command that finds sizes finds it
// (a width alone, or grey readings only, when given): an empty string with `found` set and
// `report` saying which size it is ("size found: 1728 x 2376 bi-level ..."), or why no size can
// be used. `tie` (when given) is set when another size is as good as the one found, so that the
// data alone cannot tell which it is; today's search ranks its sizes and never ties.
std::string find_proven_size(std::span<const uint8_t> data, int32_t width, bool grey,
                             abic_size& found, std::string& report, bool* tie = nullptr);

// The bytes of a batch decode for its summary line: "X bytes of ABIC -> Y bytes (R:1)".
std::string decode_byte_summary(uint64_t in, uint64_t out);

int run_verify(const std::vector<std::string>& files, uint64_t max_pixels = 0, bool json = false,
               const imageio::KindChoice& kind = {}, bool quiet = false);
// decode --manifest FILE --output-dir DIR: each row of the manifest into DIR/STEM.EXT; a bad row
// is reported with its line and skipped, and the status is 1 when any row failed.
int run_manifest_decode(const DecodeOptions& options);
// decode --document PATH FILE...: the files as the pages of one document; and a single-file decode
// to PDF (--to pdf, or OUT named .pdf), a document of one page.
int run_document_decode(const DecodeOptions& options);
// True when a single-file decode writes PDF: --to pdf, or no --to and OUT named .pdf.
bool decodes_to_pdf(const DecodeOptions& options);

// The text of a path safe to paste into a POSIX shell: quoted_name's form.
std::string shell_quote(const std::string& text);
// The files IN and OUT of a printed command, each quoted, after "--" when either starts with '-'
// (and so would be read as an option).
std::string command_files(const std::string& in, const std::string& out);

// The image name that a decode of the ABIC data of `input` writes back: the input's own name when
// its extension is one the tool writes for that kind of image, else the name with its extension
// replaced by .pbm or .pgm; "-" stays "-".
std::string restore_name(const std::string& input, bool grey);

// The name the printed decode command restores `input` to: restore_name(input, grey) when no file
// of that name exists (by `taken`) and it is not the ABIC file, else STEM.restored.EXT, then
// STEM.restored-2.EXT and so on, so that running the command never overwrites a file.
std::string fresh_restore_name(const std::string& input, bool grey, const std::string& abic_file,
                               const std::function<bool(const std::string&)>& taken);

// The ABIC files a batch encode writes, and their STEM (archive/names.h).
using archive::batch_output_name;
using archive::batch_output_stem;
// The other way: true when the name of `file` (its folder aside) is one that batch_output_name
// gives an image of an input of several, STEM-N.abic (N digits from 1, leading zeros allowed;
// the extension in any case), with `stem` and `page` set to STEM and N.
bool batch_page_of_name(std::string_view file, std::string& stem, int64_t& page);

// A file name with every number field replaced by the number: "%d", or with a width of 1 to 99,
// "%03d" (007, padded with zeros, so that the names sort) or "%3d" (padded with blanks); and
// every "%%" by a literal '%'.
std::string numbered_name(const std::string& pattern, int number);
// True when the name holds such a field.
bool has_number_field(const std::string& pattern);
// An empty string, or the sentence that refuses a name holding a printf directive that is no
// number field ("%x", "%-5d", "%0999d"), naming it.
std::string number_pattern_error(const std::string& pattern);

// restore_name for image N (from 1) of an input of several: "-N" before the extension.
std::string page_restore_name(const std::string& input, bool grey, int image);

}  // namespace abic::tool

#endif
