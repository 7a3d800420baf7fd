// The document writers of the extension module abic._abic: ABIC pages decoded, held coded and
// written as one PDF, multi-page TIFF or text file through imageio's document writers, with the
// text recognised by tesseract where asked; the pages coded in one call (write_document), or one
// page a call and the document from them in another (code_page, write_pages), so that the pages
// of one document can be decoded and recognised on different machines.
#include <fcntl.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "../../archive/documents.h"
#include "../../imageio/byte_io.h"
#include "../../imageio/coded_page.h"
#include "../../imageio/image.h"
#include "../../imageio/page_resolution.h"
// The PDF writer's options (declarations and inline names only; the writer is linked and called
// only in a build with it).
#include "../../imageio/pdf_write.h"
#include "../../imageio/tiff_document_write.h"
#include "../../ocr/recognise.h"
#if ABIC_PYTHON_PDF
#include "../../ocr/text_layer.h"
#endif
#include "module_common.h"

namespace abic::python {

namespace {

// One page of a document: its ABIC data, width, height, grey, and its own resolution (x and y
// dots per inch) or none (the resolution rule's for its size).
using DocumentPage =
    std::tuple<py::object, int64_t, int64_t, bool, std::optional<double>, std::optional<double>>;

// A recognised page's text as it crosses between processes: (width, height, text, lines), each
// line (left, top, right, bottom, baseline, slope, words), each word (text, left, top, right,
// bottom, confidence), in points from the page's top-left corner, as the engine gave them.
using WordTuple = std::tuple<std::string, double, double, double, double, float>;
using LineTuple =
    std::tuple<double, double, double, double, double, double, std::vector<WordTuple>>;
using TextTuple = std::tuple<double, double, std::string, std::vector<LineTuple>>;

// A page held coded, as a page's task hands it to the task that writes its document: width,
// height, grey, xdpi, ydpi, whether a bi-level page is JBIG2 (else Group 4), the coded data,
// and its text when it was recognised.
using CodedTuple =
    std::tuple<int32_t, int32_t, bool, double, double, bool, py::bytes, std::optional<TextTuple>>;

TextTuple text_tuple(const abic::ocr::PageText& text) {
  std::vector<LineTuple> lines;
  for (const abic::ocr::Line& line : text.lines) {
    std::vector<WordTuple> words;
    for (const abic::ocr::Word& w : line.words) {
      words.emplace_back(w.text, w.box.left, w.box.top, w.box.right, w.box.bottom, w.confidence);
    }
    lines.emplace_back(line.box.left, line.box.top, line.box.right, line.box.bottom, line.baseline,
                       line.slope, std::move(words));
  }
  return {text.width, text.height, text.text, std::move(lines)};
}

abic::ocr::PageText page_text(const TextTuple& tuple) {
  abic::ocr::PageText text;
  text.width = std::get<0>(tuple);
  text.height = std::get<1>(tuple);
  text.text = std::get<2>(tuple);
  for (const LineTuple& l : std::get<3>(tuple)) {
    abic::ocr::Line line;
    line.box = {std::get<0>(l), std::get<1>(l), std::get<2>(l), std::get<3>(l)};
    line.baseline = std::get<4>(l);
    line.slope = std::get<5>(l);
    for (const WordTuple& w : std::get<6>(l)) {
      line.words.push_back({std::get<0>(w),
                            {std::get<1>(w), std::get<2>(w), std::get<3>(w), std::get<4>(w)},
                            std::get<5>(w)});
    }
    text.lines.push_back(std::move(line));
  }
  return text;
}

// The documents a call writes: PDF (with its coding of bi-level pages), multi-page TIFF, or the
// recognised text alone (txt), and whether and in which languages the pages are recognised.
struct DocumentKind {
  enum class Format { pdf, tiff, txt } format = Format::pdf;
  abic::imageio::PdfImages images = abic::imageio::PdfImages::jbig2;
  bool ocr = false;
  std::string languages;

  // How a bi-level page is coded for these documents: JBIG2 only for a PDF that asks for it.
  abic::imageio::BilevelCoding coding() const {
    return format == Format::pdf && images == abic::imageio::PdfImages::jbig2
               ? abic::imageio::BilevelCoding::jbig2
               : abic::imageio::BilevelCoding::group4;
  }
};

// The kind of documents named by the arguments, refused as the tool refuses them. txt recognises
// the pages whatever `ocr` says, as the tool's --to txt does.
DocumentKind document_kind(const std::string& format, const std::string& pdf_images, bool ocr,
                           const std::string& ocr_lang) {
  DocumentKind kind;
  if (format == "pdf") {
    kind.format = DocumentKind::Format::pdf;
  } else if (format == "tif" || format == "tiff") {
    kind.format = DocumentKind::Format::tiff;
  } else if (format == "txt") {
    kind.format = DocumentKind::Format::txt;
    ocr = true;
  } else {
    throw AbicFailure("unknown document format '" + format + "'; choose pdf, tif or txt");
  }
#if !ABIC_PYTHON_PDF
  if (kind.format == DocumentKind::Format::pdf) {
    throw AbicFailure("this build of the module has no PDF writer (qpdf)");
  }
#endif
  if (ocr && kind.format == DocumentKind::Format::tiff) {
    throw AbicFailure("ocr adds the text to PDF documents; format must be 'pdf' (or 'txt')");
  }
  if (ocr && !abic::ocr::available()) throw AbicFailure(abic::ocr::unavailable_reason());
  if (std::string e = ocr ? abic::ocr::check_languages(ocr_lang) : ""; !e.empty()) {
    throw AbicFailure("ocr_lang: " + e);
  }
  if (!abic::imageio::pdf_images_named(pdf_images, kind.images)) {
    throw AbicFailure("unknown pdf_images '" + pdf_images + "'; choose jbig2 or g4");
  }
  kind.ocr = ocr;
  kind.languages = ocr_lang;
  return kind;
}

// This thread's recognition engine for `languages`, opened when the thread first needs one and
// kept for its later pages: a worker's thread recognises page after page, and loading the
// language data costs about as much as a small page.
abic::ocr::Engine& thread_engine(const std::string& languages) {
  thread_local std::unique_ptr<abic::ocr::Engine> engine;
  if (!engine || engine->languages() != languages) {
    engine.reset();
    if (std::string e = abic::ocr::Engine::open(languages, engine); !e.empty()) {
      throw AbicFailure("ocr_lang " + languages + ": " + e);
    }
  }
  return *engine;
}

// A page decoded (checked, as a manifest row is) and held coded for a document of `kind`, and,
// when the kind recognises its pages, its text, read from the page's raster by this thread's
// engine while the raster is held. Runs without the interpreter lock.
void code_held_page(const DataView& view, int64_t width, int64_t height, bool grey,
                    const std::optional<double>& x, const std::optional<double>& y,
                    const DocumentKind& kind, abic::imageio::CodedPage& coded,
                    abic::ocr::PageText* text) {
  namespace io = abic::imageio;
  std::optional<io::Dpi> own;
  if (x.has_value()) own = io::Dpi{*x, *y};
  const io::Dpi dpi = abic::archive::page_dpi(static_cast<int32_t>(width),
                                              static_cast<int32_t>(height), own, std::nullopt)
                          .dpi;
  abic::archive::CodedPageSink sink(dpi, kind.coding());
  io::Image raster;
  if (kind.ocr) sink.keep_raster(&raster);
  decode_checked_rows(view, static_cast<int32_t>(width), static_cast<int32_t>(height), grey, sink);
  coded = std::move(sink.page());
  if (kind.ocr && text != nullptr) {
    if (std::string e = thread_engine(kind.languages).recognise(io::view_of(raster), dpi, *text);
        !e.empty()) {
      throw AbicFailure(e);
    }
  }
}

// Refuses a page's size, pixel count or resolution before its data is decoded.
void check_document_page(int64_t width, int64_t height, bool grey, const std::optional<double>& x,
                         const std::optional<double>& y, std::optional<int64_t> max_pixels) {
  check_size(width, height, grey);
  check_pixels(width, height, max_pixels);
  if (x.has_value() != y.has_value()) throw AbicFailure("xdpi and ydpi must be given together");
}

// Writes the coded pages as one document of `kind` to the open file `fd` through imageio's
// document writers (the PDF's pages with the texts as their text layers when there are texts,
// one a page), or, for txt, the texts alone as the tool writes them. Runs without the
// interpreter lock; the descriptor stays open.
void write_held(int fd, const std::vector<abic::imageio::CodedPage>& coded,
                const std::vector<abic::ocr::PageText>& texts, const DocumentKind& kind,
                bool pdfa) {
  namespace io = abic::imageio;
  io::ByteSink out(fd);
  const io::DocumentOutput output = [&](const uint8_t* data, size_t size) {
    out.write(data, size);
    return out.ok();
  };
  std::string e;
  if (kind.format == DocumentKind::Format::txt) {
    const std::string text = abic::ocr::document_text(texts);
    out.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  } else if (kind.format == DocumentKind::Format::pdf) {
#if ABIC_PYTHON_PDF
    io::PdfOptions options;
    options.images = kind.images;
    options.pdfa = pdfa;
    e = io::source_date_epoch(options.date);
    if (e.empty()) e = abic::ocr::write_searchable_pdf(coded, texts, options, output);
#else
    static_cast<void>(pdfa);
#endif
  } else {
    e = io::write_tiff_document(coded, output);
  }
  if (e.empty() && !out.flush()) e = out.error();
  if (!e.empty()) throw WriteFailure(e);
}

// Decodes the pages (each checked, as a manifest row is) and writes them, in order, as one PDF
// or multi-page TIFF (or, for txt, their recognised text) to the open file `fd`, through
// imageio's document writers: the bytes of `abic decode --manifest` for the same rows. The pages
// are held coded (Group 4, JBIG2 or Deflate) until the last one has proved whole, so a document
// with a bad page writes nothing; the failure names the page (from 1). With ocr, each page is
// recognised from its raster as the tool does it, one raster held at a time. Runs without the
// interpreter lock; the descriptor stays open.
void write_document(int fd, const std::vector<DocumentPage>& pages, const std::string& format,
                    std::optional<int64_t> max_pixels, const std::string& pdf_images, bool pdfa,
                    bool ocr, const std::string& ocr_lang) {
  check_writable(fd, "the document");
  const DocumentKind kind = document_kind(format, pdf_images, ocr, ocr_lang);
  if (pages.empty()) throw AbicFailure("a document needs at least one page");
  std::vector<std::unique_ptr<DataView>> views;
  for (const DocumentPage& page : pages) {
    views.push_back(std::make_unique<DataView>(std::get<0>(page)));
    const auto& [object, width, height, grey, x, y] = page;
    check_document_page(width, height, grey, x, y, max_pixels);
  }
  py::gil_scoped_release unlocked;
  std::vector<abic::ocr::PageText> texts(kind.ocr ? pages.size() : 0);
  std::vector<abic::imageio::CodedPage> coded(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    const auto& [object, width, height, grey, x, y] = pages[i];
    try {
      code_held_page(*views[i], width, height, grey, x, y, kind, coded[i],
                     kind.ocr ? &texts[i] : nullptr);
    } catch (const AbicFailure& e) {
      throw AbicFailure("page " + std::to_string(i + 1) + ": " + e.what());
    }
  }
  write_held(fd, coded, texts, kind, pdfa);
}

// One page of a document decoded and held coded for documents of `format` (pdf with
// `pdf_images`, tif, txt), and recognised with ocr (always for txt): what write_pages takes, so
// that the pages of one document can be decoded and recognised in separate tasks, on separate
// machines, and written by one. Without the interpreter lock.
CodedTuple code_page(const py::object& data, int64_t width, int64_t height, bool grey,
                     std::optional<double> xdpi, std::optional<double> ydpi,
                     const std::string& format, std::optional<int64_t> max_pixels,
                     const std::string& pdf_images, bool ocr, const std::string& ocr_lang) {
  const DocumentKind kind = document_kind(format, pdf_images, ocr, ocr_lang);
  const DataView view(data);
  check_document_page(width, height, grey, xdpi, ydpi, max_pixels);
  abic::imageio::CodedPage coded;
  abic::ocr::PageText text;
  {
    py::gil_scoped_release unlocked;
    code_held_page(view, width, height, grey, xdpi, ydpi, kind, coded, &text);
    // The text alone is written of a page for txt: its image need not travel.
    if (kind.format == DocumentKind::Format::txt) coded.data = {};
  }
  const abic::imageio::PageShape& shape = coded.shape;
  return {shape.width,
          shape.height,
          shape.kind == abic::imageio::PixelKind::grey4,
          shape.dpi.x,
          shape.dpi.y,
          coded.coding == abic::imageio::BilevelCoding::jbig2,
          py::bytes(reinterpret_cast<const char*>(coded.data.data()), coded.data.size()),
          kind.ocr ? std::optional<TextTuple>(text_tuple(text)) : std::nullopt};
}

// Writes pages that code_page held, in order, as one document of `format` to the open file `fd`:
// the bytes write_document writes for the same pages. Every page carries its text or none does
// (a PDF's text layers, or the text of txt). Without the interpreter lock.
void write_pages(int fd, const std::vector<CodedTuple>& pages, const std::string& format,
                 const std::string& pdf_images, bool pdfa) {
  namespace io = abic::imageio;
  check_writable(fd, "the document");
  if (pages.empty()) throw AbicFailure("a document needs at least one page");
  const bool texts_given = std::get<7>(pages.front()).has_value();
  const DocumentKind kind = document_kind(format, pdf_images, false, "eng");
  if (kind.format == DocumentKind::Format::txt && !texts_given) {
    throw AbicFailure("a text document needs the pages' recognised text (code_page with ocr)");
  }
  std::vector<io::CodedPage> coded(pages.size());
  std::vector<abic::ocr::PageText> texts;
  for (size_t i = 0; i < pages.size(); ++i) {
    const auto& [width, height, grey, x, y, jbig2, data, text] = pages[i];
    if (text.has_value() != texts_given) {
      throw AbicFailure("page " + std::to_string(i + 1) +
                        ": every page of a document carries its text, or none does");
    }
    io::CodedPage& page = coded[i];
    page.shape = {width, height, grey ? io::PixelKind::grey4 : io::PixelKind::bilevel, false,
                  io::Dpi{x, y}};
    page.coding = jbig2 ? io::BilevelCoding::jbig2 : io::BilevelCoding::group4;
    if (std::string e = io::check_page_shape(page.shape); !e.empty()) {
      throw AbicFailure("page " + std::to_string(i + 1) + ": " + e);
    }
    if (kind.format != DocumentKind::Format::txt && jbig2 && kind.coding() != page.coding) {
      throw AbicFailure("page " + std::to_string(i + 1) +
                        ": a JBIG2 page goes into a PDF of JBIG2 pages alone");
    }
    char* bytes = nullptr;
    Py_ssize_t length = 0;
    if (PyBytes_AsStringAndSize(data.ptr(), &bytes, &length) != 0) throw py::error_already_set();
    page.data.assign(bytes, bytes + length);
    if (text.has_value()) texts.push_back(page_text(*text));
  }
  py::gil_scoped_release unlocked;
  write_held(fd, coded, texts, kind, pdfa);
}

}  // namespace

void check_writable(int fd, const char* what) {
  const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
    throw WriteFailure(std::string("cannot write ") + what + ": descriptor " + std::to_string(fd) +
                       (flags < 0 ? " is not open" : " is open for reading only"));
  }
}

void bind_documents(py::module_& m) {
  m.def("write_document", &write_document, py::arg("fd"), py::arg("pages"),
        py::arg("format") = "pdf", py::arg("max_pixels") = py::none(),
        py::arg("pdf_images") = "jbig2", py::arg("pdfa") = false, py::arg("ocr") = false,
        py::arg("ocr_lang") = "eng",
        "Decodes the pages, a list of (data, width, height, grey, xdpi, ydpi), and writes them as "
        "one PDF or multi-page TIFF to the open file descriptor fd through imageio's document "
        "writers, without the interpreter lock; nothing is written unless every page is whole. "
        "PDF: pdf_images 'jbig2' or 'g4' for bi-level pages, pdfa for PDF/A-2b, ocr for each "
        "page's text recognised by tesseract (languages ocr_lang) as an invisible text layer.");
  m.def("code_page", &code_page, py::arg("data"), py::arg("width"), py::arg("height"),
        py::arg("grey") = false, py::arg("xdpi") = py::none(), py::arg("ydpi") = py::none(),
        py::arg("format") = "pdf", py::arg("max_pixels") = py::none(),
        py::arg("pdf_images") = "jbig2", py::arg("ocr") = false, py::arg("ocr_lang") = "eng",
        "Decodes one page of a document (checked) and holds it coded for documents of format "
        "pdf, tif or txt, recognising its text with ocr (always for txt): (width, height, grey, "
        "xdpi, ydpi, jbig2, data, text or None), for write_pages, without the interpreter lock.");
  m.def(
      "check_ocr",
      [](const std::string& languages) {
        document_kind("txt", "jbig2", true, languages);
        py::gil_scoped_release unlocked;
        thread_engine(languages);
      },
      py::arg("ocr_lang"),
      "Raises AbicError when this build has no OCR or a language of ocr_lang (tesseract's codes "
      "joined by '+') has no data, naming the Debian package that holds it.");
  m.def("write_pages", &write_pages, py::arg("fd"), py::arg("pages"), py::arg("format") = "pdf",
        py::arg("pdf_images") = "jbig2", py::arg("pdfa") = false,
        "Writes pages held by code_page, in order, as one document to the open file descriptor "
        "fd: the bytes write_document writes for the same pages.");
}

}  // namespace abic::python
