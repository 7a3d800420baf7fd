// Documents from coded pages: the page's resolution on a --json line, and the document file.
#include "documents.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "../../imageio/byte_io.h"
#include "../../imageio/output_file.h"
#include "../../imageio/pdf_write.h"
#include "../../imageio/tiff_document_write.h"
#include "host_codec.h"
#include "pdf_writer.h"

namespace abic::tool {

void add_dpi_json(JsonObject& line, const PageDpi& dpi) {
  // Whole numbers as integers, as the manifest writes them.
  const auto add = [&](const char* key, double v) {
    // 300.0 goes out as the integer 300, while 299.5 keeps its fraction. The upper bound is tested
    // before the cast, so a huge value never reaches the conversion to int64_t.
    if (v == std::floor(v) && v <= imageio::kMaxDpi) {
      line.add(key, static_cast<int64_t>(v));
    } else {
      line.add(key, v);
    }
  };
  add("xdpi", dpi.dpi.x);
  add("ydpi", dpi.dpi.y);
  line.add("dpi_reason", dpi.reason);
}

// Text goes to write_text_file; the other formats stream from the document writer through the sink
// into the output file. Each failure returns before commit(), which is what makes the file appear.
std::string write_document_file(const std::string& path, DocumentFormat format,
                                const std::vector<imageio::CodedPage>& pages, int64_t& bytes,
                                imageio::Placement placement,
                                const std::vector<ocr::PageText>& texts) {
  if (format == DocumentFormat::text) return write_text_file(path, texts, bytes, placement);
  // Set before the first possible failure, so an early return leaves -1 and not a size from an
  // earlier call.
  bytes = -1;
  imageio::OutputFile out;
  if (std::string e = out.open(path, placement); !e.empty()) return e;
  imageio::ByteSink sink(out.fd());
  // The result tells the document writer, after each block, whether the sink is still good.
  const imageio::DocumentOutput output = [&](const uint8_t* data, size_t size) {
    sink.write(data, size);
    return sink.ok();
  };
  // Text has already returned above, so whatever is not PDF here is written as TIFF, which takes
  // no recognised texts.
  const std::string e = format == DocumentFormat::pdf ? write_pdf_output(pages, output, texts)
                                                      : imageio::write_tiff_document(pages, output);
  if (!e.empty()) return imageio::output_name(path) + ": " + e;
  // Must come before fstat: bytes still held in the sink would be missing from the size.
  if (!sink.flush()) return imageio::output_name(path) + ": " + sink.error();
  struct stat st;
  // For direct output, or when fstat fails, the size stays -1 and the call still succeeds.
  if (!out.direct() && ::fstat(out.fd(), &st) == 0) bytes = static_cast<int64_t>(st.st_size);
  return out.commit();
}

std::string recognise_page(const std::string& languages, const imageio::Image& raster,
                           const imageio::Dpi& dpi, ocr::PageText& text) {
  // One engine is kept per thread, for the last languages asked for: alternating between two
  // language sets reopens it on every page.
  thread_local std::unique_ptr<ocr::Engine> engine;
  if (!engine || engine->languages() != languages) {
    if (std::string e = ocr::Engine::open(languages, engine); !e.empty()) return e;
  }
  return engine->recognise(imageio::view_of(raster), dpi, text);
}

std::string write_text_file(const std::string& path, const std::vector<ocr::PageText>& texts,
                            int64_t& bytes, imageio::Placement placement) {
  bytes = -1;
  imageio::OutputFile out;
  if (std::string e = out.open(path, placement); !e.empty()) return e;
  imageio::ByteSink sink(out.fd());
  const std::string text = ocr::document_text(texts);
  sink.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (!sink.flush()) return imageio::output_name(path) + ": " + sink.error();
  // The size is that of the text in memory, so no fstat is needed here.
  if (!out.direct()) bytes = static_cast<int64_t>(text.size());
  return out.commit();
}

std::string decode_output(std::span<const uint8_t> data, const imageio::ImageHeader& header,
                          const DecodeSettings& settings, const OutputChoice& choice,
                          const std::string& path, const PageDpi& dpi, bool carry_dpi,
                          int64_t recorded_bytes, decoding::DecodeResult& decoded, int64_t& bytes) {
  if (choice.pdf || choice.text) {
    // A PDF of one page: the page held coded, then the file written whole. The text of a page
    // is read from its raster (the coded page is not kept).
    std::vector<imageio::CodedPage> pages(1);
    imageio::Image raster;
    // The raster is asked for only when text will be recognised. For a text document the coding
    // chosen does not matter, since the page is dropped just below.
    decoded = decode_to_page(data, header, settings, load_pass, dpi.dpi, pages[0],
                             choice.pdf ? pdf_page_coding() : imageio::BilevelCoding::group4,
                             recorded_bytes, settings.ocr ? &raster : nullptr);
    if (!decoded.ok()) return decoded.error;
    if (choice.text) pages.clear();
    std::vector<ocr::PageText> texts;
    if (settings.ocr) {
      texts.emplace_back();
      // texts[0] belongs to pages[0]: the two lists run in parallel.
      if (std::string e = recognise_page(settings.ocr_lang, raster, dpi.dpi, texts[0]);
          !e.empty()) {
        return e;
      }
      // Frees the raster before the document is written, so both are not held at once.
      raster = imageio::Image{};
    }
    return write_document_file(path, choice.pdf ? DocumentFormat::pdf : DocumentFormat::text, pages,
                               bytes, settings.placement, texts);
  }
  // Only image files depend on carry_dpi; the PDF branch above uses dpi in any case.
  const bool carries = carry_dpi && carries_resolution(choice.format, dpi);
  decoded = decode_to_file(data, header, settings, load_pass, path, choice.format,
                           carries ? std::optional<imageio::Dpi>(dpi.dpi) : std::nullopt, bytes,
                           recorded_bytes);
  return decoded.ok() ? std::string() : decoded.error;
}

}  // namespace abic::tool
