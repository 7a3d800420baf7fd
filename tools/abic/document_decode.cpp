// abic decode --document PATH FILE...: ABIC files as the pages of one PDF or multi-page TIFF; and
// a single-file decode to PDF, a document of one page.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

#include "../../archive/manifest.h"
#include "../../archive/worker_pool.h"
#include "../../decoding/decode_abic.h"
#include "../../imageio/byte_io.h"
#include "../../imageio/output_file.h"
#include "../../ocr/recognise.h"
#include "commands.h"
#include "documents.h"
#include "host_codec.h"
#include "json.h"
#include "pdf_writer.h"
#include "progress.h"

namespace abic::tool {

using namespace abic::archive;

namespace {

using imageio::input_label;
using imageio::input_name;
using imageio::output_label;
using imageio::output_name;
using imageio::quoted_name;

// One page of the document: its file, size and kind, resolution, and coded rows.
struct Page {
  std::string file;
  int64_t width = 0;
  int64_t height = 0;
  bool grey = false;
  PageDpi dpi;
  imageio::CodedPage coded;
  int64_t bytes_in = -1;
  ocr::PageText text;  // with --ocr: what was read on the page
  std::string error;   // why the page could not be read, decoded or recognised
  std::string notes;   // lines for standard error: the size found, the size check's notice
};

// -1 stands for "no size to tell": standard input, a path that stat fails on, and whatever is not
// a regular file, as the st_size of a pipe or device does not say how much data will come.
int64_t file_size(const std::string& path) {
  struct stat st;
  return path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
             ? static_cast<int64_t>(st.st_size)
             : -1;
}

// Reads and decodes one page: the size from the options, else found from the data (and said in
// page.notes unless -q). Returns an empty string or the reason.
// With `raster`, the decoded raster is kept there too.
std::string read_page(const DecodeOptions& options, Page& page, imageio::BilevelCoding coding,
                      imageio::Image* raster = nullptr) {
  page.width = options.width;
  page.height = options.height;
  page.grey = options.grey;
  page.bytes_in = file_size(page.file);
  const DecodeSettings settings = decode_settings(options, Road::document);
  const bool sized = page.width > 0 && page.height > 0;
  if (sized) {
    if (std::string e = imageio::check_pixel_limit(page.width, page.height, settings.limits);
        !e.empty()) {
      return e;
    }
  }
  // A size past the codec's is refused below; its data is read without a bound.
  const bool bounded = sized && page.width <= INT32_MAX && page.height <= INT32_MAX;
  const imageio::ImageHeader known{
      bounded ? static_cast<int32_t>(page.width) : 0,
      bounded ? static_cast<int32_t>(page.height) : 0,
      page.grey ? imageio::PixelKind::grey4 : imageio::PixelKind::bilevel};
  std::vector<uint8_t> data;
  if (std::string e = read_step_data(page.file, known, settings, data); !e.empty()) return e;
  if (page.height == 0) {
    imageio::ImageHeader found;
    if (std::string e = find_and_say_size(page.file, data, static_cast<int32_t>(page.width),
                                          page.grey, settings, options.quiet, found, &page.notes);
        !e.empty()) {
      return e;
    }
    page.width = found.width;
    page.height = found.height;
    page.grey = found.kind == imageio::PixelKind::grey4;
  }
  const imageio::PixelKind kind =
      page.grey ? imageio::PixelKind::grey4 : imageio::PixelKind::bilevel;
  if (std::string e = imageio::check_codec_size(page.width, page.height, kind); !e.empty()) {
    return e;
  }
  if (std::string e = imageio::check_pixel_limit(page.width, page.height, settings.limits);
      !e.empty()) {
    return e;
  }
  page.dpi = page_dpi(static_cast<int32_t>(page.width), static_cast<int32_t>(page.height),
                      std::nullopt, options.dpi);
  const imageio::ImageHeader header{static_cast<int32_t>(page.width),
                                    static_cast<int32_t>(page.height), kind};
  const decoding::DecodeResult decoded = decode_to_page(
      data, header, settings, load_pass, page.dpi.dpi, page.coded, coding, -1, raster);
  if (!decoded.ok()) return decoded.error;
  if (const std::string notice = decode_notice(decoded, settings);
      !notice.empty() && !options.quiet) {
    page.notes += "abic: " + input_name(page.file) + ": " + notice + "\n";
  }
  return {};
}

JsonObject page_json(const Page& page, const std::string& output, size_t number, int64_t bytes_out,
                     double seconds) {
  JsonObject line;
  line.add("file", input_label(page.file)).add("output", output_label(output));
  line.add("page", static_cast<int64_t>(number))
      .add("width", page.width)
      .add("height", page.height)
      .add("kind", manifest_kind(page.grey));
  add_dpi_json(line, page.dpi);
  if (page.bytes_in >= 0) line.add("bytes_in", page.bytes_in);
  if (bytes_out >= 0) line.add("bytes_out", bytes_out);
  line.add("seconds", seconds).add("status", "ok").add("message", "");
  return line;
}

}  // namespace

// --to decides alone when it is given: "--to png" with OUT named x.pdf is false. `format` is set
// only when a lookup returns true, so it is compared only after one.
bool decodes_to_pdf(const DecodeOptions& options) {
  DocumentFormat format;
  if (!options.to.empty()) {
    return document_format_named(options.to, format) && format == DocumentFormat::pdf;
  }
  return options.output != "-" && document_format_for(options.output, format) &&
         format == DocumentFormat::pdf;
}

namespace {

// The format of the document at `path` (--to, else by its name) and the usage mistakes of a
// document decode that the parser cannot see; throws UsageError. With --to txt (`text_only`),
// the recognised text is written whatever the name, and no PDF is made.
DocumentFormat document_usage(const DecodeOptions& options, const std::string& path,
                              const std::vector<Page>& pages, bool text_only) {
  DocumentFormat format = DocumentFormat::pdf;
  DocumentFormat named;
  const bool has_name = document_format_for(path, named);
  if (text_only) {
    // The text is written whatever the name; no PDF is made.
  } else if (!options.to.empty()) {
    if (!document_format_named(options.to, format)) {
      throw UsageError("--to " + options.to + ": --document writes pdf or tif");
    }
    if (has_name && named != format) {
      throw UsageError(path + " is named as " + document_extension(named) + " but --to asks for " +
                       document_extension(format));
    }
  } else if (has_name) {
    format = named;
  } else {
    throw UsageError("--document " + quoted_name(path) +
                     ": name it .pdf, .tif or .tiff, or give --to pdf|tif");
  }
  if (options.height > 0 && options.width == 0) {
    throw UsageError("--height alone is not enough: give --width too, or neither to find both");
  }
  if (path == "-" && isatty(1)) {
    throw UsageError("not writing a document to a terminal; redirect standard output");
  }
  if (options.json && path == "-") {
    throw UsageError("--json writes its lines to standard output: name the document");
  }
  for (const Page& page : pages) {
    if (page.file != "-" && path != "-" && page.file == path) {
      throw UsageError(path + " is one of the ABIC files");
    }
  }
  if (options.ocr && !text_only && format != DocumentFormat::pdf) {
    throw UsageError(
        "--ocr adds the text to PDF documents: give --to pdf or a .pdf name, or "
        "--to txt for the text alone");
  }
  return format;
}

// Reads, decodes and recognises the pages. Recognition costs far more than decoding, so the
// pages are shared among the workers, each with its own engine, each holding the raster of the
// one page it works on. The first engine is opened before any page is read, so that a language
// without data is said first; returns false after saying so.
bool recognise_pages(const DecodeOptions& options, std::vector<Page>& pages,
                     imageio::BilevelCoding coding, const std::string& path, Progress& progress) {
  std::unique_ptr<ocr::Engine> first;
  if (std::string e = ocr::Engine::open(options.ocr_lang, first); !e.empty()) {
    progress.finish();
    std::fprintf(stderr, "abic: --ocr-lang %s: %s; %s was not written\n", options.ocr_lang.c_str(),
                 e.c_str(), output_name(path).c_str());
    return false;
  }
  std::atomic<size_t> next{0};
  std::atomic<unsigned> worker_number{0};
  std::atomic<bool> failed{false};
  run_workers(worker_count(options.jobs, pages.size()), [&] {
    std::unique_ptr<ocr::Engine> engine;
    if (worker_number++ == 0) engine = std::move(first);
    for (size_t i = next++; i < pages.size() && !failed; i = next++) {
      Page& page = pages[i];
      if (!engine) {
        if (std::string e = ocr::Engine::open(options.ocr_lang, engine); !e.empty()) {
          page.error = e;
          failed = true;
          return;
        }
      }
      imageio::Image raster;
      page.error = read_page(options, page, coding, &raster);
      if (page.error.empty()) {
        page.error = engine->recognise(imageio::view_of(raster), page.dpi.dpi, page.text);
      }
      if (!page.error.empty()) failed = true;
      progress.done(page.notes);
    }
  });
  return true;
}

// Writes the document (or, with `text_only`, the recognised text) at `path` and each page's
// JSON line; returns the exit status.
int write_pages(const DecodeOptions& options, std::vector<Page>& pages, const std::string& path,
                DocumentFormat format, bool text_only, std::chrono::steady_clock::time_point start,
                Progress& progress) {
  std::vector<imageio::CodedPage> coded;
  std::vector<ocr::PageText> texts;
  coded.reserve(pages.size());
  for (Page& page : pages) {
    coded.push_back(std::move(page.coded));
    if (options.ocr) texts.push_back(std::move(page.text));
  }
  int64_t bytes = -1;
  progress.stage(0, "writing");
  const std::string written = text_only ? write_text_file(path, texts, bytes)
                                        : write_document_file(path, format, coded, bytes,
                                                              imageio::Placement::follow, texts);
  progress.finish();
  if (const std::string& e = written; !e.empty()) {
    std::fprintf(stderr, "abic: %s\n", e.c_str());
    return 1;
  }
  if (options.json) {
    JsonLines json(1);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (size_t i = 0; i < pages.size(); ++i) {
      if (std::string e = json.write(page_json(pages[i], path, i + 1, bytes, seconds));
          !e.empty()) {
        std::fprintf(stderr, "abic: %s\n", e.c_str());
        return 1;
      }
    }
  }
  return 0;
}

}  // namespace

int run_document_decode(const DecodeOptions& options) {
  const bool several = !options.document.empty();
  const std::string path = several ? options.document : options.output;
  std::vector<Page> pages;
  for (const std::string& file : several ? options.pages : std::vector{options.input}) {
    pages.emplace_back();
    pages.back().file = file;
  }
  // --to txt: the recognised text alone, in one file (the pages separated by form feeds).
  const bool text_only = text_format_named(options.to);
  const DocumentFormat format = document_usage(options, path, pages, text_only);
  const auto start = std::chrono::steady_clock::now();
  const imageio::BilevelCoding coding =
      format == DocumentFormat::pdf ? pdf_page_coding() : imageio::BilevelCoding::group4;
  // The pages counted as they are done, and the document's stage (for a file of one page, only
  // while it is recognised, which takes long).
  Progress progress(pages.size(), !options.quiet && (several || options.ocr), "pages");
  progress.stage(0, options.ocr ? "recognising" : "decoding");
  if (!options.ocr) {
    // Decoding alone: one worker, the pages in order.
    for (Page& page : pages) {
      page.error = read_page(options, page, coding);
      progress.done(page.notes);
    }
  } else if (!recognise_pages(options, pages, coding, path, progress)) {
    return 1;
  }
  progress.finish();
  for (const Page& page : pages) {
    if (!page.error.empty()) {
      std::fprintf(stderr, "abic: %s: %s; %s was not written\n", input_name(page.file).c_str(),
                   page.error.c_str(), output_name(path).c_str());
      return 1;
    }
  }
  return write_pages(options, pages, path, format, text_only, start, progress);
}

}  // namespace abic::tool
