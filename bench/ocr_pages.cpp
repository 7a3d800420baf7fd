// The OCR road of the OCR benchmark (bench/ocr.sh), until the tool has one: page images read,
// coded and recognised on J worker threads at once (one engine each, tesseract single-threaded
// inside), then one PDF of them with their text layers, written by the document writer as it
// writes the pages (write_searchable_pdf).
//   abic_ocr_pages [-j J] [--no-ocr] [--pdfa] [--txt TEXT] OUTPUT.pdf PAGE...
// --no-ocr writes the PDF without recognising (the peer's input); --pdfa writes PDF/A-2b; --txt
// also writes the document's text. Prints nothing; a failure prints one line and exits 1.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imageio/coded_page.h"
#include "imageio/image.h"
#include "imageio/pdf_write.h"
#include "ocr/recognise.h"
#include "ocr/text_layer.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "abic_ocr_pages: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int jobs = 1;
  bool ocr = true;
  abic::imageio::PdfOptions options;
  std::string txt;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-j" && i + 1 < argc) {
      jobs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--no-ocr") {
      ocr = false;
    } else if (a == "--pdfa") {
      options.pdfa = true;
    } else if (a == "--txt" && i + 1 < argc) {
      txt = argv[++i];
    } else {
      files.push_back(a);
    }
  }
  if (files.size() < 2)
    return fail("usage: abic_ocr_pages [-j J] [--no-ocr] [--pdfa] OUT.pdf PAGE...");
  const std::string output = files.front();
  files.erase(files.begin());

  const size_t n = files.size();
  std::vector<abic::imageio::CodedPage> coded(n);
  std::vector<abic::ocr::PageText> texts(n);
  std::vector<std::string> errors(n);
  std::atomic<size_t> next{0};
  auto work = [&] {
    std::unique_ptr<abic::ocr::Engine> engine;
    for (size_t i; (i = next++) < n;) {
      abic::imageio::Image image;
      std::string e = abic::imageio::read_image_file(files[i], image);
      const abic::imageio::Dpi dpi{image.resolution.known() ? image.resolution.x : 300,
                                   image.resolution.known() ? image.resolution.y : 300};
      if (e.empty()) {
        const abic::imageio::PageShape shape{image.header.width, image.header.height,
                                             image.header.kind, image.zero_is_black, dpi};
        e = abic::imageio::code_page(shape, image.pixels.data(), image.pitch, coded[i]);
      }
      if (e.empty() && ocr && engine == nullptr) e = abic::ocr::Engine::open("eng", engine);
      if (e.empty() && ocr) e = engine->recognise(abic::imageio::view_of(image), dpi, texts[i]);
      if (!e.empty()) errors[i] = files[i] + ": " + e;
    }
  };
  std::vector<std::thread> workers;
  for (int t = 0; t < jobs; ++t) workers.emplace_back(work);
  for (std::thread& t : workers) t.join();
  for (const std::string& e : errors) {
    if (!e.empty()) return fail(e);
  }

  std::string bytes;
  const std::string e =
      abic::ocr::write_searchable_pdf(coded, ocr ? texts : std::vector<abic::ocr::PageText>{},
                                      options, [&](const uint8_t* data, size_t size) {
                                        bytes.append(reinterpret_cast<const char*>(data), size);
                                        return true;
                                      });
  if (!e.empty()) return fail(e);
  std::ofstream(output, std::ios::binary) << bytes;
  if (!txt.empty()) std::ofstream(txt, std::ios::binary) << abic::ocr::document_text(texts);
  return 0;
}
