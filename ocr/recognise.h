// Optical character recognition of a page raster through libtesseract: the words with their boxes
// on the page, the lines they sit on, and the page's plain text. Pages are read as the decoder
// holds them (bi-level or 16-level grey) at their true resolution; a page whose resolution is not
// the same across and down is recognised on a copy stretched to square pixels, and its boxes are
// given back on the page as it is.
#ifndef ABIC_OCR_RECOGNISE_H
#define ABIC_OCR_RECOGNISE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../imageio/image.h"
#include "../imageio/page_resolution.h"

namespace abic::ocr {

// A rectangle on the page in points (1/72 inch), from the page's top-left corner: x to the right,
// y down. left <= right, top <= bottom.
struct Box {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

struct Word {
  std::string text;  // UTF-8, no spaces
  Box box;
  float confidence = 0;  // tesseract's, 0 to 100
};

// A line of words in reading order. Its baseline passes through (box.left, baseline) with the
// given slope (points down per point across), as tesseract found it.
struct Line {
  Box box;
  double baseline = 0;
  double slope = 0;
  std::vector<Word> words;
};

// What was read on one page: its size in points and its lines in reading order. `text` is the
// page's plain text as tesseract gives it (lines ending in '\n', a blank line between
// paragraphs; empty when no text was found).
struct PageText {
  double width = 0;
  double height = 0;
  std::vector<Line> lines;
  std::string text;
};

// The text of a document's pages for a full-text index: each page's text followed by a form
// feed, as tesseract's text output and pdftotext separate pages. A file of one page holds that
// page's `text` alone.
std::string document_text(const std::vector<PageText>& pages);

// Whether this build has OCR (it was built with libtesseract).
bool available();

// The reason OCR cannot run in this build, for a message: empty when available().
std::string unavailable_reason();

// The Debian package that holds tesseract's data for a language code ("chi_sim" gives
// "tesseract-ocr-chi-sim").
std::string language_package(const std::string& code);

// Checks a language list as tesseract takes it: codes joined by '+' ("eng", "eng+deu"), each of
// letters, digits and '_'. Returns an empty string or the reason.
std::string check_languages(const std::string& languages);

// The largest stretch from a page's resolution to square pixels (the higher resolution over the
// lower); farther from square a page is refused, which bounds the stretched copy's memory.
constexpr double kMaxStretch = 8;

// One recognition engine: tesseract with its language data loaded. Not to be shared between
// threads at once; a worker keeps one and recognises its pages with it in turn, each page read
// as a fresh engine would read it (nothing learnt from one page is used on the next). Tesseract
// runs on the calling thread alone, so that N workers use N cores: recognising sets OpenMP's limit
// of active parallel levels to none, which in some OpenMP runtimes holds for the whole process (its
// other OpenMP users then run single-threaded too).
class Engine {
 public:
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Loads the languages (see check_languages) from where tesseract finds its data
  // (TESSDATA_PREFIX, else the place it was built for). Returns an empty string or the reason,
  // which names the Debian package of a missing language.
  static std::string open(const std::string& languages, std::unique_ptr<Engine>& engine);

  // Recognises one page: `image` at resolution `dpi` (both above 0), at most 32767 pixels across
  // and down once stretched to square pixels (tesseract's coordinates are 16-bit). Returns an
  // empty string or the reason; `page` is then filled (and left empty on failure).
  std::string recognise(const imageio::ImageView& image, const imageio::Dpi& dpi, PageText& page);

  const std::string& languages() const;

 private:
  struct State;
  explicit Engine(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace abic::ocr

#endif
