#include "commands.h"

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

#include "../../decoding/decode_abic.h"
#include "../../decoding/row_sinks.h"
#include "../../decoding/size_search.h"
#include "../../imageio/byte_io.h"
#include "../../imageio/image.h"
#include "../../imageio/output_file.h"
#include "documents.h"
#include "host_codec.h"
#include "json.h"
#include "manifest.h"
#include "progress.h"
#include "worker_pool.h"

namespace abic::tool {

using namespace abic::imageio;

namespace {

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
                        const std::string& output = "", const ImageHeader& header = {}) {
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

// Names the output of image `index` (from 1) of an input; `several` tells whether the input holds
// more than one image. Returns an empty string or the reason the output cannot be written.
using NameOutput = std::function<std::string(int index, bool several, std::string& output)>;

// Encodes every image of `input` ("-": standard input) to the output `name` gives it, one image in
// memory at a time. With `one_only`, an input of several images is refused, naming their number,
// before anything is written. The outputs appear only when every image has been encoded; a
// failure leaves none of them. With `batch`, the input must be a regular file and the outputs
// are files of their folder (Placement::in_folder).
std::string encode_input(const std::string& input, bool one_only, const NameOutput& name,
                         std::vector<EncodedImage>& done, const ReadLimits& limits,
                         bool batch = false) {
  done.clear();
  BitmapFile file;
  if (std::string e = file.open(input, batch); !e.empty()) return e;
  bool several = false;
  auto start = std::chrono::steady_clock::now();
  while (file.more()) {
    BitmapHandle bitmap;
    EncodedImage image;
    if (std::string e = file.next(bitmap, image.info, limits); !e.empty()) return e;
    const int index = file.count();
    if (index == 1) {
      several = file.more();
      if (several && one_only) {
        int total = 0;
        if (std::string e = file.count_all(total, limits); !e.empty()) return e;
        return "the file holds " + std::to_string(total) +
               " images; name the output with %d (as in page-%d.abic) to write one ABIC file "
               "per image";
      }
    }
    if (std::string e = name(index, several, image.output); !e.empty()) return e;
    const bool grey = image.info.header.kind == PixelKind::grey4;
    image.label = input_name(input) + (several ? " image " + std::to_string(index) : "");
    image.restore = fresh_restore_name(several ? page_restore_name(input, grey, index) : input,
                                       grey, image.output, name_taken);
    image.file = std::make_unique<OutputFile>();
    if (std::string e =
            image.file->open(image.output, batch ? Placement::in_folder : Placement::follow);
        !e.empty()) {
      return e;
    }
    if (std::string e = save_abic(bitmap, image.file->fd(), output_name(image.output), image.bytes);
        !e.empty()) {
      return several ? "image " + std::to_string(index) + ": " + e : e;
    }
    if (several) image.index = index;
    image.seconds = seconds_since(start);
    start = std::chrono::steady_clock::now();
    done.push_back(std::move(image));
  }
  for (EncodedImage& image : done) {
    if (std::string e = image.file->commit(); !e.empty()) return e;
  }
  return {};
}

// The outputs of a batch: DIR/STEM.abic for an input of one image, DIR/STEM-N.abic for image N
// of an input of several. What is kept for each input is small and of fixed size, so that a batch
// of many files costs little more than the manifest rows it writes: the inputs' identities,
// sorted, so that no output replaces one of them, and the inputs' order by output name, to find
// two that would write the same output. Output names are made when they are needed.
class BatchOutputs {
 public:
  BatchOutputs(const std::vector<std::string>& inputs, const std::string& dir);

  // Why input i cannot have its single output, or "": inputs of the same stem write the same
  // file, and the later ones fail; an output that is one of the inputs is never written.
  std::string clash_of(size_t i) const;
  // Names the output of image `index` of input i (`several`: the input holds more than one) and
  // claims it; returns "" or why it cannot be written. Any thread.
  std::string name_for(size_t i, int index, bool several, std::string& output);

 private:
  std::string_view stem_of(size_t i) const { return batch_output_stem(inputs_[i]); }
  bool is_an_input(const std::string& output) const;
  // The input whose single output is DIR/STEM.abic, or the number of inputs.
  size_t single_output_of(std::string_view stem) const;

  const std::vector<std::string>& inputs_;
  const std::string& dir_;
  std::vector<std::pair<dev_t, ino_t>> files_;  // the inputs' identities, sorted
  std::vector<uint32_t> by_stem_;               // the inputs in the order of their stems
  std::vector<uint32_t> first_of_;  // for each input, the first input of its stem (or itself)
  // The outputs of inputs of several images, claimed as they are named (the single outputs are
  // claimed from the start).
  std::mutex claim_mutex_;
  std::map<std::string, std::string> claimed_;
};

BatchOutputs::BatchOutputs(const std::vector<std::string>& inputs, const std::string& dir)
    : inputs_(inputs), dir_(dir) {
  const size_t n = inputs.size();
  files_.reserve(n);
  for (const std::string& f : inputs) {
    struct stat st;
    if (::stat(f.c_str(), &st) == 0) files_.emplace_back(st.st_dev, st.st_ino);
  }
  std::sort(files_.begin(), files_.end());
  by_stem_.resize(n);
  for (size_t i = 0; i < n; ++i) by_stem_[i] = static_cast<uint32_t>(i);
  std::stable_sort(by_stem_.begin(), by_stem_.end(),
                   [&](uint32_t x, uint32_t y) { return stem_of(x) < stem_of(y); });
  first_of_.resize(n);
  for (size_t k = 0; k < n; ++k) {
    const uint32_t i = by_stem_[k];
    first_of_[i] =
        (k > 0 && stem_of(by_stem_[k - 1]) == stem_of(i)) ? first_of_[by_stem_[k - 1]] : i;
  }
}

bool BatchOutputs::is_an_input(const std::string& output) const {
  struct stat st;
  return ::stat(output.c_str(), &st) == 0 &&
         std::binary_search(files_.begin(), files_.end(), std::make_pair(st.st_dev, st.st_ino));
}

size_t BatchOutputs::single_output_of(std::string_view stem) const {
  auto it = std::lower_bound(by_stem_.begin(), by_stem_.end(), stem,
                             [&](uint32_t x, std::string_view s) { return stem_of(x) < s; });
  return it != by_stem_.end() && stem_of(*it) == stem ? *it : inputs_.size();
}

std::string BatchOutputs::clash_of(size_t i) const {
  const std::string output = batch_output_name(dir_, inputs_[i]);
  if (first_of_[i] != i) {
    return "its output " + output + " is already that of " + inputs_[first_of_[i]];
  }
  if (is_an_input(output)) {
    return "its output " + output + " is one of the files to encode; it is left as it is";
  }
  return {};
}

std::string BatchOutputs::name_for(size_t i, int index, bool several, std::string& output) {
  if (!several) {
    output = batch_output_name(dir_, inputs_[i]);
    return {};
  }
  output = batch_output_name(dir_, inputs_[i], index);
  if (is_an_input(output)) {
    return "its output " + output + " is one of the files to encode; it is left as it is";
  }
  const std::string stem = std::string(stem_of(i)) + "-" + std::to_string(index);
  if (const size_t other = single_output_of(stem); other != inputs_.size()) {
    return "its output " + output + " is already that of " + inputs_[other];
  }
  std::lock_guard<std::mutex> lock(claim_mutex_);
  auto [it, fresh] = claimed_.emplace(output, inputs_[i]);
  if (!fresh) return "its output " + output + " is already that of " + it->second;
  return {};
}

// The manifest rows of a batch's outputs, gathered as the workers finish them, each with its
// input's place, and put in the order of the inputs at the end.
class BatchRows {
 public:
  void add(size_t input, ManifestEntry entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    rows_.push_back(std::move(entry));
    input_of_.push_back(static_cast<uint32_t>(input));
  }
  // The rows in the order of their inputs. An input's images were added in their order by one
  // worker: a stable sort keeps it. The rows are moved into that order in place, following each
  // cycle of the permutation, so that they are never held twice.
  std::vector<ManifestEntry>& in_input_order();

 private:
  std::mutex mutex_;
  std::vector<ManifestEntry> rows_;
  std::vector<uint32_t> input_of_;
};

std::vector<ManifestEntry>& BatchRows::in_input_order() {
  std::vector<uint32_t> order(rows_.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<uint32_t>(k);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t x, uint32_t y) { return input_of_[x] < input_of_[y]; });
  for (size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    ManifestEntry held = std::move(rows_[start]);
    size_t j = start;
    while (order[j] != start) {
      const size_t from = order[j];
      rows_[j] = std::move(rows_[from]);
      order[j] = static_cast<uint32_t>(j);
      j = from;
    }
    rows_[j] = std::move(held);
    order[j] = static_cast<uint32_t>(j);
  }
  return rows_;
}

// What the workers of a batch share.
struct Batch {
  const EncodeOptions& options;
  BatchOutputs outputs;
  BatchRows rows;
  ReadLimits limits;
  Progress progress;
  JsonLines json{1};
  std::atomic<size_t> next{0};
  std::atomic<size_t> failed{0};
  std::atomic<size_t> skipped{0};
  std::atomic<size_t> images{0};
  std::atomic<uint64_t> bytes_in{0};   // of raster
  std::atomic<uint64_t> bytes_out{0};  // of ABIC data
  // With --skip-existing: the files the folder's manifest lists, sorted.
  std::vector<std::string> listed{};
};

bool listed_in(const Batch& batch, const std::string& output) {
  const std::string file = std::filesystem::path(output).filename().string();
  return std::binary_search(batch.listed.begin(), batch.listed.end(), file);
}

// With --skip-existing: true when every output of input i exists and has its row in the
// manifest. An output without its row (as after a kill between the file and the manifest) is
// encoded again, so that no size is lost.
bool already_encoded(const Batch& batch, size_t i) {
  const std::string& input = batch.options.files[i];
  const std::string& dir = batch.options.output_dir;
  const std::string single = batch_output_name(dir, input);
  if (name_taken(single)) return listed_in(batch, single);
  const std::string first = batch_output_name(dir, input, 1);
  if (!name_taken(first) || !listed_in(batch, first)) return false;
  // An input of several images: all of them must be there.
  imageio::ImageFile file;
  int total = 0;
  if (!file.open(input).empty() || !file.count_all(total, batch.limits).empty()) return false;
  for (int k = 1; k <= total; ++k) {
    const std::string output = batch_output_name(dir, input, k);
    if (!name_taken(output) || !listed_in(batch, output)) return false;
  }
  return total > 1;
}

// The files the manifest at `path` lists, sorted; none when there is no manifest.
std::vector<std::string> listed_files(const std::string& path) {
  std::vector<std::string> files;
  ManifestReader reader;
  if (!name_taken(path) || !reader.open(path).empty()) return files;
  for (ManifestRow row; reader.next(row);) {
    if (row.error.empty()) files.push_back(row.file);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The manifest row of an image a batch encoded from `input`. An image of an input of several
// (the pages of a TIFF, the images of a PNM stream) is a page of the document named by the
// input's stem; a resolution the file gave in inches or centimetres is kept as xdpi and ydpi.
ManifestEntry manifest_entry(const std::string& input, const EncodedImage& image) {
  const ImageHeader& h = image.info.header;
  ManifestEntry entry{std::filesystem::path(image.output).filename().string(),
                      h.width,
                      h.height,
                      h.kind == PixelKind::grey4,
                      {{"source", input},
                       {"bytes", std::to_string(image.bytes)},
                       {"ratio", ratio_number(raw_raster_bytes(h), image.bytes)}}};
  if (image.index > 0) {
    entry.extra.emplace_back("document", std::string(batch_output_stem(input)));
    entry.extra.emplace_back("page", std::to_string(image.index));
  }
  if (const std::optional<imageio::Dpi> dpi = input_dpi(image.info.resolution)) {
    entry.extra.emplace_back("xdpi", imageio::format_dpi_value(dpi->x));
    entry.extra.emplace_back("ydpi", imageio::format_dpi_value(dpi->y));
  }
  return entry;
}

// Encodes input i of a batch: its outputs, its lines, its JSON lines and its manifest rows.
void encode_batch_input(Batch& batch, size_t i) {
  const std::string& input = batch.options.files[i];
  // The manifest row names the output and the input: a name it cannot hold is refused before
  // anything is written for it.
  std::string error = manifest_name_refusal(input);
  if (error.empty()) error = batch.outputs.clash_of(i);
  std::vector<EncodedImage> done;
  const auto start = std::chrono::steady_clock::now();
  if (error.empty() && batch.options.skip_existing && already_encoded(batch, i)) {
    ++batch.skipped;
    if (batch.options.json) {
      JsonObject json;
      json.add("file", input_label(input))
          .add("output", batch_output_name(batch.options.output_dir, input))
          .add("seconds", seconds_since(start))
          .add("status", "skipped")
          .add("message", "its output exists and is in the manifest");
      batch.json.write(json);
    }
    batch.progress.done(batch.options.verbose ? "abic: " + input + ": skipped: its output exists\n"
                                              : "");
    return;
  }
  if (error.empty()) {
    try {
      error = encode_input(
          input, false,
          [&](int index, bool several, std::string& output) {
            return batch.outputs.name_for(i, index, several, output);
          },
          done, batch.limits, true);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  std::string lines;
  if (!error.empty()) {
    ++batch.failed;
    error = image_refusal(input, error);
    lines = "abic: " + input + ": " + error + "\n";
    if (batch.options.json) batch.json.write(failure_json(input, error, seconds_since(start)));
    done.clear();  // what the input gave before it failed is not written
  }
  for (const EncodedImage& image : done) {
    ++batch.images;
    batch.bytes_in += raw_raster_bytes(image.info.header);
    batch.bytes_out += static_cast<uint64_t>(image.bytes);
    // The manifest keeps every size: each image's line and restore command only when asked.
    if (batch.options.verbose) {
      lines += encode_report(batch.options.program, image);
    } else if (!batch.options.quiet) {
      lines += reduction_notice(image.label, image.info);
    }
    if (batch.options.json) batch.json.write(encode_json(input, image));
    batch.rows.add(i, manifest_entry(input, image));
  }
  batch.progress.done(lines);
}

// Writes a finished batch's manifest and says how it went; returns the exit status.
int finish_batch(Batch& batch) {
  const EncodeOptions& options = batch.options;
  std::vector<ManifestEntry>& all = batch.rows.in_input_order();
  bool manifest_failed = false;
  if (!all.empty()) {
    const std::string manifest = batch_manifest_name(options.output_dir);
    if (std::string e = save_batch_manifest(manifest, all); !e.empty()) {
      fail_line(manifest, e);
      manifest_failed = true;
      // ABIC data holds no size: the files written are kept, and each one's size is said here,
      // even with --quiet, since no file records it.
      const std::filesystem::path dir(options.output_dir);
      for (const ManifestEntry& entry : all) {
        fail_line((dir / entry.file).string(),
                  std::to_string(entry.width) + " x " + std::to_string(entry.height) + " " +
                      manifest_kind(entry.grey) + ", not recorded in the manifest");
      }
      fail_line(options.output_dir,
                all.size() == 1 ? std::string("1 ABIC file is in no manifest; its size is the one "
                                              "listed above")
                                : std::to_string(all.size()) +
                                      " ABIC files are in no manifest; their sizes are the ones "
                                      "listed above");
    }
  }
  if (deferred_signal() != 0 && !manifest_failed) {
    fail_line(options.output_dir, "interrupted; the " + std::to_string(all.size()) +
                                      " ABIC files written are listed in its manifest");
    return 1;  // the signal ends the process on the way out
  }
  if (!batch.json.error().empty()) {
    fail_line("", batch.json.error());
    return 1;
  }
  if (manifest_failed) return 1;
  const size_t bad = batch.failed.load(), skipped = batch.skipped.load();
  const size_t n = options.files.size();
  const std::string skip_text =
      skipped == 0 ? "" : ", " + std::to_string(skipped) + " skipped as they are done";
  if (bad != 0) {
    if (bad == n) {
      std::fprintf(stderr, "abic: %zu of %zu file%s failed; none was encoded\n", bad, n,
                   n == 1 ? "" : "s");
    } else {
      std::fprintf(stderr, "abic: %zu of %zu files failed; the others were encoded%s\n", bad, n,
                   skip_text.c_str());
    }
    return 1;
  }
  if (!options.quiet) {
    const size_t encoded = n - skipped;
    const uint64_t in = batch.bytes_in.load(), out = batch.bytes_out.load();
    std::fprintf(stderr,
                 "abic: %zu file%s encoded into %s: %" PRIu64 " bytes of raster -> %" PRIu64
                 " bytes of ABIC (%s)%s\n",
                 encoded, encoded == 1 ? "" : "s", options.output_dir.c_str(), in, out,
                 ratio_text(in, static_cast<int64_t>(out)).c_str(), skip_text.c_str());
  }
  return 0;
}

int run_batch(const EncodeOptions& options) {
  const std::vector<std::string>& inputs = options.files;
  if (inputs.empty()) throw UsageError("--output-dir needs the files to encode");
  for (const std::string& f : inputs) {
    if (f == "-") throw UsageError("a batch reads named files only, not standard input (-)");
  }
  // The output folder is made when missing, with the folders above it.
  std::error_code made;
  std::filesystem::create_directories(options.output_dir, made);
  if (!is_directory(options.output_dir)) {
    const std::string e = made ? "cannot create the output folder: " + made.message()
                               : std::string("this is not a folder");
    fail_line(options.output_dir, e);
    // Every file gets its line, though none was read.
    JsonLines json(1);
    for (size_t i = 0; options.json && i < inputs.size() && json.error().empty(); ++i) {
      json.write(failure_json(inputs[i], options.output_dir + ": " + e, 0));
    }
    return 1;
  }
  // An interrupting signal stops the batch between files: the files encoded by then are put in
  // the manifest before the signal ends the process, so that none is left unlisted.
  struct SignalsDeferred {
    SignalsDeferred() { defer_signals(); }
    ~SignalsDeferred() { end_deferred_signals(); }
  } deferred;
  Batch batch{options,
              BatchOutputs(inputs, options.output_dir),
              {},
              {},
              Progress(inputs.size(), !options.quiet)};
  batch.limits.max_pixels = options.max_pixels != 0 ? options.max_pixels : kBatchMaxPixels;
  if (options.skip_existing) batch.listed = listed_files(batch_manifest_name(options.output_dir));
  batch.limits.kind = &options.kind;
  run_workers(worker_count(options.jobs, inputs.size()), [&batch, &inputs]() {
    for (size_t i = batch.next.fetch_add(1); i < inputs.size() && deferred_signal() == 0;
         i = batch.next.fetch_add(1)) {
      encode_batch_input(batch, i);
    }
  });
  batch.progress.finish();
  return finish_batch(batch);
}

}  // namespace

std::string shell_quote(const std::string& text) {
  return quoted_name(text);
}

std::string command_files(const std::string& in, const std::string& out) {
  const auto option_like = [](const std::string& name) {
    return name.size() > 1 && name[0] == '-';
  };
  return std::string(option_like(in) || option_like(out) ? " -- " : " ") + shell_quote(in) + " " +
         shell_quote(out);
}

std::string restore_name(const std::string& input, bool grey) {
  if (input == "-") return "-";
  OutputFormat format;
  if (output_format_for(input, grey ? PixelKind::grey4 : PixelKind::bilevel, format).empty()) {
    return input;
  }
  const size_t slash = input.find_last_of('/');
  const size_t dot = input.find_last_of('.');
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (has_ext ? input.substr(0, dot) : input) + (grey ? ".pgm" : ".pbm");
}

std::string fresh_restore_name(const std::string& input, bool grey, const std::string& abic_file,
                               const std::function<bool(const std::string&)>& taken) {
  const std::string plain = restore_name(input, grey);
  if (plain == "-") return plain;
  if (plain != abic_file && !taken(plain)) return plain;
  const size_t dot = plain.find_last_of('.');  // restore_name always gives an extension
  const std::string stem = plain.substr(0, dot);
  const std::string ext = plain.substr(dot);
  for (int n = 1;; ++n) {
    std::string name = stem + ".restored";
    if (n > 1) name.append("-").append(std::to_string(n));
    name += ext;
    if (name != abic_file && !taken(name)) return name;
  }
}

std::string_view batch_output_stem(std::string_view input) {
  const size_t slash = input.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? input : input.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
  return base;
}

std::string batch_output_name(const std::string& dir, const std::string& input, int image) {
  std::string base(batch_output_stem(input));
  if (image > 0) base += "-" + std::to_string(image);
  std::string folder = dir;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + base + ".abic";
}

namespace {

// The directive at pattern[i], which is a '%': its length and, for a number field, its width and
// whether it pads with zeros. A number field is "%d", "%Nd" or "%0Nd" with N from 1 to 99; "%%"
// is a literal '%' (`literal` set). Anything else that printf would read as a directive (flags,
// a width or precision, a length or a conversion letter) is none of these: length 0, and the
// caller refuses the name. A '%' before any other character, or at the end, is itself.
struct Directive {
  size_t length = 0;
  int width = 0;
  bool zeros = false;
  bool literal = false;
  bool field = false;
};

Directive directive_at(const std::string& pattern, size_t i) {
  Directive d;
  size_t j = i + 1;
  if (j < pattern.size() && pattern[j] == '%') {
    d.length = 2;
    d.literal = true;
    return d;
  }
  const auto printf_char = [](char c) {
    return std::strchr("-+ #0123456789.*'", c) != nullptr || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z');
  };
  if (j >= pattern.size() || !printf_char(pattern[j])) {
    d.length = 1;
    d.literal = true;  // a '%' that starts no directive
    return d;
  }
  d.zeros = pattern[j] == '0';
  if (d.zeros) ++j;
  size_t digits = 0;
  while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && digits < 3) {
    d.width = d.width * 10 + (pattern[j++] - '0');
    ++digits;
  }
  const bool width_fits = digits == 0 ? !d.zeros : d.width >= 1 && d.width <= 99;
  if (j < pattern.size() && pattern[j] == 'd' && width_fits) {
    d.length = j + 1 - i;
    d.field = true;
  }
  return d;
}

// The directive that starts at pattern[i], as written: up to its conversion letter.
std::string directive_text(const std::string& pattern, size_t i) {
  size_t j = i + 1;
  while (j < pattern.size() &&
         !((pattern[j] >= 'a' && pattern[j] <= 'z') || (pattern[j] >= 'A' && pattern[j] <= 'Z'))) {
    ++j;
  }
  return pattern.substr(i, std::min(j + 1, pattern.size()) - i);
}

}  // namespace

std::string number_pattern_error(const std::string& pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    const Directive d = directive_at(pattern, i);
    if (d.length == 0) {
      return "the output name " + quoted_name(pattern) + " holds " +
             quoted_name(directive_text(pattern, i)) +
             ", which is no number field: number the files with %d, %3d (padded with blanks) "
             "or %03d (padded with zeros), a width of 1 to 99, and write %% for a literal %";
    }
    i += d.length - 1;
  }
  return {};
}

bool has_number_field(const std::string& pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    const Directive d = directive_at(pattern, i);
    if (d.field) return true;
    if (d.length != 0) i += d.length - 1;
  }
  return false;
}

std::string numbered_name(const std::string& pattern, int number) {
  std::string name;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const Directive d = pattern[i] == '%' ? directive_at(pattern, i) : Directive{};
    if (d.field) {
      std::string digits = std::to_string(number);
      if (digits.size() < static_cast<size_t>(d.width)) {
        digits.insert(0, static_cast<size_t>(d.width) - digits.size(), d.zeros ? '0' : ' ');
      }
      name += digits;
      i += d.length - 1;
    } else if (d.literal) {
      name += '%';
      i += d.length - 1;
    } else {
      name += pattern[i];
    }
  }
  return name;
}

std::string page_restore_name(const std::string& input, bool grey, int image) {
  const std::string whole = restore_name(input, grey);
  if (whole == "-") return whole;
  const size_t slash = whole.find_last_of('/');
  const size_t dot = whole.find_last_of('.');
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const size_t at = has_ext ? dot : whole.size();
  return whole.substr(0, at) + "-" + std::to_string(image) + whole.substr(at);
}

namespace {

// Encodes the one IN of an encode without --output-dir into OUT ("-": standard output).
int encode_file(const EncodeOptions& options, const std::string& input,
                const std::string& pattern) {
  // OUT is read as printf reads a format: "%%" is a literal '%', a number field numbers the files,
  // and any other directive is refused before anything is read.
  if (std::string e = number_pattern_error(pattern); !e.empty()) throw UsageError(e);
  const bool numbered = has_number_field(pattern);
  const std::string output = numbered ? pattern : numbered_name(pattern, 0);
  if (output != "-" && is_directory(output)) {
    throw UsageError(output + " is a folder; use --output-dir to encode into a folder");
  }
  if (same_file(input, output)) throw UsageError("IN and OUT are the same file");
  if (std::string ext = image_extension(output); !ext.empty()) {
    throw UsageError("OUT " + output + " is named as an image file (" + ext +
                     "), but encode writes ABIC data: name it NAME.abic, or use 'abic decode' to "
                     "write an image");
  }
  ReadLimits limits;
  if (options.max_pixels != 0) limits.max_pixels = options.max_pixels;
  limits.kind = &options.kind;
  std::vector<EncodedImage> done;
  const auto start = std::chrono::steady_clock::now();
  const std::string e = encode_input(
      input, !numbered,
      [&](int index, bool, std::string& name) -> std::string {
        name = numbered ? numbered_name(output, index) : output;
        if (numbered && same_file(input, name)) return "the output " + name + " is the input";
        return {};
      },
      done, limits);
  JsonLines json(1);
  if (!e.empty()) {
    const std::string reason = image_refusal(input, e);
    fail_line(input_name(input), reason);
    if (options.json) json.write(failure_json(input, reason, seconds_since(start), output));
    return 1;
  }
  for (const EncodedImage& image : done) {
    if (!options.quiet) std::fputs(encode_report(options.program, image).c_str(), stderr);
    if (options.json) json.write(encode_json(input, image));
  }
  if (!json.error().empty()) {
    fail_line("", json.error());
    return 1;
  }
  return 0;
}

}  // namespace

int run_encode(const EncodeOptions& options) {
  if (!options.output_dir.empty()) return run_batch(options);
  if (options.files.size() > 2) {
    throw UsageError("encode takes IN and OUT (or --output-dir DIR and the files to encode)");
  }
  // As netpbm's converters: with no OUT the data goes to standard output, with no IN either the
  // image comes from standard input.
  const std::string input = options.files.empty() ? "-" : options.files[0];
  const std::string output = options.files.size() < 2 ? "-" : options.files[1];
  if (output == "-" && options.json) {
    throw UsageError("--json writes its lines to standard output: name OUT");
  }
  if (output == "-" && isatty(1)) {
    throw UsageError("not writing ABIC data to a terminal; redirect standard output");
  }
  return with_json_line(input, options.json, [&] { return encode_file(options, input, output); });
}

namespace {

// Finds the size of `data` when the options leave it open (no size, or a width alone) and says
// on standard error which one is used. Returns an empty string or why no size can be used.
std::string choose_size(const std::vector<uint8_t>& data, DecodeOptions& options) {
  if (options.height > 0) return {};
  abic_size found;
  int32_t padding = 0;
  std::string report;
  if (std::string e = decoding::find_size(data, static_cast<int32_t>(options.width), options.grey,
                                          options.effort, found, padding, report);
      !e.empty()) {
    return e;
  }
  options.width = found.width;
  options.height = found.height;
  options.grey = found.kind == ABIC_KIND_GREY;
  if (!options.quiet) fail_line(input_name(options.input), report);
  return {};
}

// The usage mistakes of a single-file decode that the parser cannot see.
void check_decode_usage(const DecodeOptions& options) {
  if (options.output == "-" && options.json) {
    throw UsageError("--json writes its lines to standard output: name OUT");
  }
  if (options.height > 0 && options.width == 0) {
    throw UsageError("--height alone is not enough: give --width too, or neither to find both");
  }
}

// The format of the decoded image: --to, else by OUT's name. Throws UsageError for a format
// that does not fit the image's kind or OUT's name, and for image data meant for a terminal.
OutputFormat decode_format(const DecodeOptions& options, PixelKind kind) {
  OutputFormat format;
  if (!options.to.empty()) {
    if (std::string e = output_format_named(options.to, kind, format); !e.empty()) {
      throw UsageError("--to " + options.to + ": " + e);
    }
    // A name that says another format would mislead whoever opens the file.
    OutputFormat named;
    if (options.output != "-" && has_output_extension(options.output) &&
        output_format_for(options.output, kind, named).empty() && named != format) {
      throw UsageError(options.output + " is named as " + output_format_name(named) +
                       " but --to asks for " + output_format_name(format));
    }
  } else if (std::string e = output_format_for(options.output, kind, format); !e.empty()) {
    // A device, a FIFO or a descriptor's link gets what standard output gets.
    if (!written_in_place(options.output)) throw UsageError(e);
    output_format_for("-", kind, format);
  }
  if (options.output == "-" && isatty(1)) {
    throw UsageError("not writing image data to a terminal; redirect standard output");
  }
  if (same_file(options.input, options.output)) throw UsageError("IN and OUT are the same file");
  return format;
}

// The --json line of a decoded file.
// "padding" when the data had zero bytes after its image.
JsonObject decode_json(const DecodeOptions& options, int64_t bytes_out, double seconds,
                       const PageDpi* dpi, int32_t padding) {
  JsonObject line;
  line.add("file", input_label(options.input)).add("output", output_label(options.output));
  line.add("width", options.width)
      .add("height", options.height)
      .add("kind", manifest_kind(options.grey));
  if (dpi != nullptr) add_dpi_json(line, *dpi);
  struct stat st;
  if (options.input != "-" && ::stat(options.input.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    line.add("bytes_in", static_cast<int64_t>(st.st_size));
  }
  if (bytes_out >= 0) line.add("bytes_out", bytes_out);
  if (padding > 0) line.add("padding", static_cast<int64_t>(padding));
  line.add("seconds", seconds).add("status", "ok").add("message", "");
  return line;
}

// Decodes the one file of a decode without --manifest.
int decode_file(const DecodeOptions& given) {
  DecodeOptions options = given;
  const auto start = std::chrono::steady_clock::now();
  JsonLines json(1);
  const auto failure = [&](const std::string& subject, const std::string& e) {
    fail_line(subject, e);
    if (options.json) {
      const ImageHeader known{static_cast<int32_t>(std::min<int64_t>(options.width, INT32_MAX)),
                              static_cast<int32_t>(std::min<int64_t>(options.height, INT32_MAX)),
                              options.grey ? PixelKind::grey4 : PixelKind::bilevel};
      json.write(failure_json(options.input, subject.empty() ? e : subject + ": " + e,
                              seconds_since(start), options.output, known));
    }
    return 1;
  };
  ReadLimits limits;
  if (options.max_pixels != 0) limits.max_pixels = options.max_pixels;
  // A size given is held to the pixel limit before any data is read; a size found, after.
  const bool sized = options.width > 0 && options.height > 0;
  if (sized && options.max_pixels != 0) {
    if (std::string e = check_pixel_limit(options.width, options.height, limits); !e.empty()) {
      return failure(input_name(options.input), e);
    }
  }
  // The data is read whole first: a size left open is found from it, and the decode is checked
  // against it. With the size given, standard input and FIFOs are read no further than the load
  // filter reads a file.
  std::vector<uint8_t> data;
  if (std::string e = read_abic_data(options.input, data,
                                     abic_read_limit(options.width, options.height, options.grey));
      !e.empty()) {
    return failure(input_name(options.input), e);
  }
  if (std::string e = choose_size(data, options); !e.empty()) {
    return failure(input_name(options.input), e);
  }
  const PixelKind kind = options.grey ? PixelKind::grey4 : PixelKind::bilevel;
  if (std::string e = check_codec_size(options.width, options.height, kind); !e.empty()) {
    throw UsageError("--width " + std::to_string(options.width) + " --height " +
                     std::to_string(options.height) + ": " + e);
  }
  const OutputFormat format = decode_format(options, kind);
  if (!sized && options.max_pixels != 0) {
    if (std::string e = check_pixel_limit(options.width, options.height, limits); !e.empty()) {
      return failure(input_name(options.input), e);
    }
  }
  // The rows go into the output's temporary file as they are decoded, without a second raster,
  // and the size is checked on that same pass; a failure leaves no file behind.
  decoding::OutputFileSink sink(options.output, format);
  // A TIFF carries the page's resolution (--dpi, else the resolution rule's), a PNG the one given.
  const PageDpi dpi = page_dpi(static_cast<int32_t>(options.width),
                               static_cast<int32_t>(options.height), std::nullopt, options.dpi);
  if (carries_resolution(format, dpi)) sink.set_resolution(resolution_of(dpi.dpi));
  decoding::DecodeRequest request;
  request.header = {static_cast<int32_t>(options.width), static_cast<int32_t>(options.height),
                    kind};
  request.size_check = options.size_check;
  request.prove = options.verify_size;
  const decoding::DecodeResult decoded = decoding::decode_abic(data, request, load_pass, sink);
  switch (decoded.fault) {
    case decoding::DecodeResult::Fault::none:
      break;
    case decoding::DecodeResult::Fault::refused:
      return failure(input_name(options.input), decoded.error + " Nothing was written.");
    case decoding::DecodeResult::Fault::decoder:
      return failure(input_name(options.input), decoded.error);
    case decoding::DecodeResult::Fault::sink:
      return failure("", decoded.error);
  }
  if (!decoded.notice.empty()) {
    fail_line(input_name(options.input),
              decoded.notice + (options.size_check ? "" : " (--no-size-check)"));
  }
  if (options.json) {
    if (std::string e = json.write(decode_json(options, sink.bytes_written(), seconds_since(start),
                                               carries_resolution(format, dpi) ? &dpi : nullptr,
                                               decoded.padding));
        !e.empty()) {
      fail_line("", e);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int run_decode(const DecodeOptions& options) {
  if (!options.manifest.empty()) return run_manifest_decode(options);
  if (!options.document.empty() || decodes_to_pdf(options)) return run_document_decode(options);
  check_decode_usage(options);
  return with_json_line(options.input, options.json, [&] { return decode_file(options); });
}

namespace {

// Verifies one image read from `label`'s file; prints its line, or reports why it failed.
// With `json`, the line goes to standard error and a JSON line to `json`.
bool verify_one(const std::string& file, const std::string& label, int index, BitmapHandle& bitmap,
                const ReadInfo& info, JsonLines* json, bool quiet) {
  const auto start = std::chrono::steady_clock::now();
  VerifyResult r;
  std::string e = verify_bitmap(bitmap, r);
  if (e.empty() && !r.identical) {
    e = "MISMATCH: the decoded image differs at row " + std::to_string(r.bad_row) + ", pixel " +
        std::to_string(r.bad_column);
  }
  const double mpixels = static_cast<double>(r.header.width) * r.header.height / 1e6;
  const uint64_t raw = raw_raster_bytes(r.header);
  if (json != nullptr) {
    JsonObject line;
    line.add("file", input_label(file));
    if (index > 0) line.add("image", int64_t{index});
    line.add("width", int64_t{r.header.width})
        .add("height", int64_t{r.header.height})
        .add("kind", manifest_kind(r.header.kind == PixelKind::grey4))
        .add("bytes_in", static_cast<int64_t>(raw))
        .add("bytes_out", r.code_bytes)
        .add("seconds", seconds_since(start))
        .add("status", e.empty() ? "ok" : "error")
        .add("reduced", info.reduced)
        .add("message", e.empty() ? verify_claim(info) : e);
    json->write(line);
  }
  if (!e.empty()) {
    fail_line(label, e);
    return false;
  }
  if (quiet) return true;
  std::fputs(reduction_notice(label, info).c_str(), stderr);
  std::fprintf(json != nullptr ? stderr : stdout,
               "%s: %s, %" PRIu64 " -> %" PRId64
               " bytes (%s), encode %.1f Mpixel/s, decode %.1f Mpixel/s: %s\n",
               label.c_str(), kind_text(r.header).c_str(), raw, r.code_bytes,
               ratio_text(raw, r.code_bytes).c_str(), mpixels / std::max(r.encode_seconds, 1e-9),
               mpixels / std::max(r.decode_seconds, 1e-9), verify_claim(info).c_str());
  return true;
}

}  // namespace

int run_verify(const std::vector<std::string>& named, uint64_t max_pixels, bool json_lines,
               const KindChoice& kind, bool quiet) {
  ReadLimits limits;
  if (max_pixels != 0) limits.max_pixels = max_pixels;
  limits.kind = &kind;
  JsonLines json(1);
  // No file named: the image on standard input.
  const std::vector<std::string> files = named.empty() ? std::vector<std::string>{"-"} : named;
  size_t bad = 0;
  for (const std::string& file : files) {
    // Every image of the file is checked; each one's line names its number when there are several.
    BitmapFile images;
    std::string e = images.open(file);
    bool several = false;
    bool ok = e.empty();
    while (ok && images.more()) {
      BitmapHandle bitmap;
      ReadInfo info;
      e = images.next(bitmap, info, limits);
      if (!e.empty()) break;
      if (images.count() == 1) several = images.more();
      const std::string label =
          input_name(file) + (several ? " image " + std::to_string(images.count()) : "");
      ok = verify_one(file, label, several ? images.count() : 0, bitmap, info,
                      json_lines ? &json : nullptr, quiet);
      if (!json.error().empty()) {
        fail_line("", json.error());
        return 1;
      }
      // A report that cannot be written is a failure, not a silent success.
      if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        fail_line("standard output",
                  std::string("cannot write the report: ") + std::strerror(errno));
        return 1;
      }
    }
    if (!e.empty()) {
      e = image_refusal(file, e);
      fail_line(input_name(file), e);
      if (json_lines) json.write(failure_json(file, e, 0));
      ok = false;
    }
    if (!ok) ++bad;
  }
  if (bad != 0) {
    std::fprintf(stderr, "abic: %zu of %zu files failed verification\n", bad, files.size());
    return 1;
  }
  return 0;
}

}  // namespace abic::tool
