// abic decode --manifest: every row of a manifest decoded into a folder, in parallel.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <abic/common.h>
#include <abic/raw.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "codec_road.h"
#include "commands.h"
#include "image.h"
#include "io.h"
#include "json.h"
#include "manifest.h"
#include "progress.h"

namespace abic::tool {

namespace {

namespace fs = std::filesystem;

// Keeps standard output on /dev/null while the decoders run, so that the decoder's notice about
// data that ran out never lands among the --json lines; the lines go to the descriptor that was
// standard output. Every change of descriptor 1 made meanwhile, by any thread, is then between
// copies of /dev/null.
class StdoutAside {
 public:
  StdoutAside() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null_fd >= 0) ::dup2(null_fd, 1);
    if (null_fd >= 0) ::close(null_fd);
  }
  ~StdoutAside() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, 1);
      ::close(saved_);
    }
  }
  StdoutAside(const StdoutAside&) = delete;
  StdoutAside& operator=(const StdoutAside&) = delete;
  int fd() const { return saved_ >= 0 ? saved_ : 1; }

 private:
  int saved_ = -1;
};

// One row to decode.
struct Job {
  ManifestRow row;
  std::string input;   // the ABIC file, by the manifest's folder
  std::string output;  // DIR/STEM.EXT
  std::string error;   // set before decoding: the row is not decoded
};

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

int64_t file_size(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
}

int64_t file_size(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size)
                                                               : -1;
}

// Decodes one row into its output. Returns an empty string or the reason; `bytes_out` gets the
// size of the image file written.
std::string decode_row(const Job& job, const std::string& to, const ReadLimits& limits,
                       int64_t& bytes_out) {
  const ManifestRow& row = job.row;
  const PixelKind kind = row.grey ? PixelKind::grey4 : PixelKind::bilevel;
  if (std::string e = check_codec_size(row.width, row.height, kind); !e.empty()) return e;
  // The jobs running at once each hold an image of the row's size, whatever its data's length.
  if (std::string e = check_pixel_limit(row.width, row.height, limits); !e.empty()) return e;
  OutputFormat format = row.grey ? OutputFormat::pgm : OutputFormat::pbm;
  if (!to.empty()) {
    if (std::string e = output_format_named(to, kind, format); !e.empty())
      return "--to " + to + ": " + e;
  }
  BitmapHandle bitmap;
  if (std::string e = load_abic(job.input, row.width, row.height, row.grey, bitmap); !e.empty()) {
    return e;
  }
  // The data must end exactly with the image: bytes left over mean the image is larger than the
  // row says, or the file holds more than this image's data.
  if (abic_last_decode_status() == ABIC_ERR_TRAILING_DATA) {
    return "the ABIC data goes on after the image is complete (a larger image than the row's " +
           std::to_string(row.width) + " x " + std::to_string(row.height) + " " +
           manifest_kind(row.grey) + ", or other data after it)";
  }
  OutputFile out;
  if (std::string e = out.open(job.output); !e.empty()) return e;
  {
    ByteSink sink(out.fd());
    if (std::string e = write_image(sink, view_of(bitmap), format); !e.empty()) {
      return output_name(job.output) + ": " + e;
    }
  }
  bytes_out = file_size(out.fd());
  return out.commit();
}

}  // namespace

int run_manifest_decode(const DecodeOptions& options) {
  if (options.output_dir.empty()) throw UsageError("--manifest needs --output-dir DIR");
  std::string ext;
  if (!options.to.empty()) {
    OutputFormat format;
    if (!output_format_named(options.to, PixelKind::bilevel, format).empty() &&
        !output_format_named(options.to, PixelKind::grey4, format).empty()) {
      std::string e = output_format_named(options.to, PixelKind::bilevel, format);
      throw UsageError("--to " + options.to + ": " + e);
    }
    ext = lower(options.to);
  }
  // The rows are read as the workers take them, so that memory does not grow with the manifest;
  // a first pass counts them for the progress bar when the manifest is a file that can be read
  // twice.
  ManifestReader reader;
  if (std::string e = reader.open(options.manifest); !e.empty()) {
    std::fprintf(stderr, "abic: %s\n", e.c_str());
    return 1;
  }
  size_t total = 0;
  if (!options.quiet && isatty(2) && file_size(options.manifest) >= 0) {
    ManifestReader counter;
    if (counter.open(options.manifest).empty()) {
      for (ManifestRow row; counter.next(row);) ++total;
    }
  }
  std::error_code made;
  fs::create_directories(options.output_dir, made);
  if (!fs::is_directory(options.output_dir)) {
    std::fprintf(stderr, "abic: %s: %s\n", options.output_dir.c_str(),
                 made ? ("cannot create the output folder: " + made.message()).c_str()
                      : "this is not a folder");
    return 1;
  }
  const fs::path folder = fs::path(options.manifest == "-" ? "" : options.manifest).parent_path();
  std::mutex reader_mutex;
  std::unordered_map<std::string, size_t> line_of;  // output names already taken, by line
  size_t rows = 0;
  // Takes the next row and names its files; false when the manifest has no more.
  auto next_job = [&](Job& job) {
    std::lock_guard<std::mutex> lock(reader_mutex);
    if (!reader.next(job.row)) return false;
    ++rows;
    const ManifestRow& row = job.row;
    job.input.clear();
    job.output.clear();
    job.error = row.error;
    if (!job.error.empty()) return true;
    job.input = (folder / row.file).string();
    const std::string stem = fs::path(row.file).stem().string();
    if (stem.empty()) {
      job.error = "the file '" + row.file + "' has no name to give its output";
      return true;
    }
    const std::string name = stem + "." + (ext.empty() ? (row.grey ? "pgm" : "pbm") : ext);
    job.output = (fs::path(options.output_dir) / name).string();
    auto [it, fresh] = line_of.emplace(name, row.line);
    std::error_code ignored;
    if (!fresh) {
      job.error = "its output " + name + " is that of line " + std::to_string(it->second);
    } else if (fs::equivalent(job.output, job.input, ignored)) {
      job.error = "its output " + job.output + " is its own ABIC file";
    }
    return true;
  };

  ReadLimits limits;
  limits.max_pixels = options.max_pixels != 0 ? options.max_pixels : kBatchMaxPixels;
  const unsigned n_threads =
      options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  size_t bad = 0;
  std::string json_error;
  {
    StdoutAside aside;
    JsonLines json(aside.fd());
    Progress progress(total, !options.quiet);
    std::atomic<size_t> failed{0};
    auto work = [&]() {
      for (Job job; next_job(job);) {
        const auto start = std::chrono::steady_clock::now();
        std::string error = job.error;
        int64_t bytes_out = -1;
        if (error.empty()) {
          try {
            error = decode_row(job, options.to, limits, bytes_out);
          } catch (const std::exception& e) {
            error = e.what();
          }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const ManifestRow& row = job.row;
        std::string lines;
        if (!error.empty()) {
          ++failed;
          lines = "abic: " + input_name(options.manifest) + ":" + std::to_string(row.line) + ": " +
                  (job.input.empty() ? "" : job.input + ": ") + error + "\n";
        }
        if (options.json) {
          JsonObject line;
          line.add("file",
                   job.input.empty() ? (row.fields.empty() ? "" : row.fields[0]) : job.input);
          line.add("line", static_cast<int64_t>(row.line));
          if (!job.output.empty() && error.empty()) line.add("output", job.output);
          if (row.error.empty()) {
            line.add("width", int64_t{row.width})
                .add("height", int64_t{row.height})
                .add("kind", manifest_kind(row.grey));
          }
          if (const int64_t in = job.input.empty() ? -1 : file_size(job.input); in >= 0) {
            line.add("bytes_in", in);
          }
          if (bytes_out >= 0 && error.empty()) line.add("bytes_out", bytes_out);
          line.add("seconds", seconds)
              .add("status", error.empty() ? "ok" : "error")
              .add("message", error);
          json.write(line);
        }
        progress.done(lines);
      }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < n_threads; ++t) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
    progress.finish();
    bad = failed.load();
    json_error = json.error();
  }
  if (!reader.error().empty()) {
    std::fprintf(stderr, "abic: %s: the manifest cannot be read to its end after %zu rows: %s\n",
                 input_name(options.manifest).c_str(), rows, reader.error().c_str());
    return 1;
  }
  if (!json_error.empty()) {
    std::fprintf(stderr, "abic: %s\n", json_error.c_str());
    return 1;
  }
  if (bad != 0) {
    std::fprintf(stderr, "abic: %zu of %zu rows of %s failed; the others were decoded into %s\n",
                 bad, rows, input_name(options.manifest).c_str(), options.output_dir.c_str());
    return 1;
  }
  if (!options.quiet) {
    std::fprintf(stderr, "abic: %zu file%s decoded into %s\n", rows, rows == 1 ? "" : "s",
                 options.output_dir.c_str());
  }
  return 0;
}

}  // namespace abic::tool
