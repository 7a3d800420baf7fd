// The engine on libtesseract's C++ interface.
#include <dlfcn.h>
#include <sys/stat.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "recognise.h"

namespace abic::ocr {

namespace {

// Tesseract's recogniser asks OpenMP for teams of its own size on some builds (Debian's among
// them), which an OMP_THREAD_LIMIT read only when the OpenMP runtime loads would cap. A limit of
// no active parallel levels does the same from within the process: every parallel region then
// runs on the thread that reaches it. The limit is a value of the whole process in some OpenMP
// runtimes and of the calling thread in others, so it is set on the thread that recognises, each
// time. The runtime is found where tesseract brought it; a tesseract without OpenMP has none and
// needs nothing.
void run_tesseract_on_this_thread() {
  using SetLevels = void (*)(int);
  static const SetLevels set_levels =
      reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (set_levels != nullptr) set_levels(0);
}

struct TextDeleter {
  void operator()(char* text) const { delete[] text; }
};
using Text = std::unique_ptr<char, TextDeleter>;

bool file_exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The page as tesseract takes it, at square pixels: 1 bit a pixel with a set bit white, or
// 8-bit grey; `width` x `height` pixels of `pitch` bytes a row, at `dpi` both ways.
struct Square {
  int32_t width = 0;
  int32_t height = 0;
  int32_t pitch = 0;
  bool bilevel = true;
  double dpi = 0;
  std::vector<uint8_t> pixels;
};

bool black_at(const imageio::ImageView& image, const uint8_t* row, int32_t x) {
  const bool set = (row[x >> 3] >> (7 - (x & 7))) & 1;
  return set != image.zero_is_black;
}

uint8_t grey_at(const uint8_t* row, int32_t x) {
  const uint8_t byte = row[x >> 1];
  const uint8_t level = (x & 1) ? (byte & 0x0f) : (byte >> 4);
  return static_cast<uint8_t>(level * 17);
}

// Tesseract holds coordinates on the page in 16 bits.
constexpr int64_t kMaxSide = 32767;

// Nearest-pixel stretch of the lower resolution's axis up to the higher one's: the page's source
// pixel of each stretched pixel is the one whose area holds its centre.
std::string make_square(const imageio::ImageView& image, const imageio::Dpi& dpi, Square& out) {
  const int32_t w = image.header.width;
  const int32_t h = image.header.height;
  const double high = std::max(dpi.x, dpi.y);
  const double low = std::min(dpi.x, dpi.y);
  if (high / low > kMaxStretch) {
    return "its resolution is too far from square to recognise (more than " +
           std::to_string(static_cast<int>(kMaxStretch)) + " times as fine one way as the other)";
  }
  const int64_t sw = dpi.x < dpi.y ? std::llround(w * (dpi.y / dpi.x)) : w;
  const int64_t sh = dpi.y < dpi.x ? std::llround(h * (dpi.x / dpi.y)) : h;
  if (sw > kMaxSide || sh > kMaxSide) {
    return "it is more than " + std::to_string(kMaxSide) + " pixels " +
           (sw > kMaxSide ? "across" : "down") +
           (high != low ? " stretched to square pixels" : "") + ", more than tesseract can place";
  }
  out.width = static_cast<int32_t>(std::max<int64_t>(sw, 1));
  out.height = static_cast<int32_t>(std::max<int64_t>(sh, 1));
  out.dpi = high;
  out.bilevel = image.header.kind == imageio::PixelKind::bilevel;
  out.pitch = out.bilevel ? (out.width + 7) / 8 : out.width;
  out.pixels.assign(static_cast<size_t>(out.pitch) * static_cast<size_t>(out.height), 0);

  std::vector<int32_t> column(static_cast<size_t>(out.width));
  for (int32_t x = 0; x < out.width; ++x) {
    column[static_cast<size_t>(x)] = static_cast<int32_t>(
        std::min<int64_t>(w - 1, (2 * static_cast<int64_t>(x) + 1) * w / (2 * out.width)));
  }
  for (int32_t y = 0; y < out.height; ++y) {
    const int32_t source_y = static_cast<int32_t>(
        std::min<int64_t>(h - 1, (2 * static_cast<int64_t>(y) + 1) * h / (2 * out.height)));
    const uint8_t* row = image.row(source_y);
    uint8_t* dest = out.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(out.pitch);
    if (out.bilevel) {
      for (int32_t x = 0; x < out.width; ++x) {
        if (!black_at(image, row, column[static_cast<size_t>(x)])) {
          dest[x >> 3] = static_cast<uint8_t>(dest[x >> 3] | (0x80 >> (x & 7)));
        }
      }
    } else {
      for (int32_t x = 0; x < out.width; ++x)
        dest[x] = grey_at(row, column[static_cast<size_t>(x)]);
    }
  }
  return {};
}

}  // namespace

struct Engine::State {
  std::string languages;
  tesseract::TessBaseAPI api;
};

bool available() {
  return true;
}

std::string unavailable_reason() {
  return {};
}

Engine::Engine(std::unique_ptr<State> state) : state_(std::move(state)) {}

Engine::~Engine() {
  if (state_) state_->api.End();
}

std::string Engine::open(const std::string& languages, std::unique_ptr<Engine>& engine) {
  engine.reset();
  if (std::string e = check_languages(languages); !e.empty()) return e;
  run_tesseract_on_this_thread();
  try {
    auto state = std::make_unique<State>();
    state->languages = languages;
    // Tesseract's own notes and warnings would go to the standard error stream around the
    // caller's messages; the caller reports failures in its own words. The file is one of
    // tesseract's values of the whole process, which every engine reads: it is set once, before
    // any engine of this process starts, and never while workers open theirs.
    static std::once_flag quiet;
    std::call_once(quiet, [&] { state->api.SetVariable("debug_file", "/dev/null"); });
    // Tesseract loads what it finds of a list and leaves out, with a note, a language whose data
    // it lacks; every code asked for must have been loaded.
    const bool started = state->api.Init(nullptr, languages.c_str(), tesseract::OEM_DEFAULT) == 0;
    std::vector<std::string> loaded;
    if (started) state->api.GetLoadedLanguagesAsVector(&loaded);
    const char* path = state->api.GetDatapath();
    std::string folder = path != nullptr ? path : "";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    size_t start = 0;
    while (true) {
      const size_t end = languages.find('+', start);
      const std::string code =
          languages.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (std::find(loaded.begin(), loaded.end(), code) == loaded.end() &&
          (started || !file_exists(folder + "/" + code + ".traineddata"))) {
        return "tesseract has no data for the language '" + code + "'" +
               (folder.empty() ? std::string() : " in " + folder) +
               " (install the Debian package " + language_package(code) + ")";
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (!started) {
      return "tesseract cannot load the languages '" + languages + "'" +
             (folder.empty() ? std::string() : " from " + folder);
    }
    // Pages are laid out as tesseract's command line lays them out by default.
    state->api.SetPageSegMode(tesseract::PSM_AUTO);
    engine.reset(new Engine(std::move(state)));
  } catch (const std::bad_alloc&) {
    return "out of memory loading tesseract's language data";
  }
  return {};
}

const std::string& Engine::languages() const {
  return state_->languages;
}

std::string Engine::recognise(const imageio::ImageView& image, const imageio::Dpi& dpi,
                              PageText& page) {
  page = PageText{};
  if (image.header.width < 1 || image.header.height < 1 || image.pixels == nullptr) {
    return "the page has no pixels to recognise";
  }
  if (!(dpi.x > 0 && dpi.y > 0 && dpi.x <= imageio::kMaxDpi && dpi.y <= imageio::kMaxDpi)) {
    return "the page has no resolution to recognise it at";
  }
  tesseract::TessBaseAPI& api = state_->api;
  try {
    Square square;
    if (std::string e = make_square(image, dpi, square); !e.empty()) {
      return "the page cannot be recognised: " + e;
    }
    page.width = image.header.width * 72.0 / dpi.x;
    page.height = image.header.height * 72.0 / dpi.y;
    // Points of the page per pixel of the square copy.
    const double sx = page.width / square.width;
    const double sy = page.height / square.height;

    run_tesseract_on_this_thread();
    // Each page is read as by a fresh engine: what tesseract's adaptive classifier learnt from
    // earlier pages, and the words it noted of them, are dropped, so that a page's words do not
    // depend on which pages the same worker read before it (and so on the number of workers).
    api.ClearAdaptiveClassifier();
    api.SetImage(square.pixels.data(), square.width, square.height, square.bilevel ? 0 : 1,
                 square.pitch);
    api.SetSourceResolution(static_cast<int>(std::lround(square.dpi)));
    square.pixels = {};  // tesseract holds its own copy
    if (api.Recognize(nullptr) != 0) {
      api.Clear();
      page = PageText{};
      return "tesseract could not recognise the page";
    }
    auto box_of = [&](tesseract::ResultIterator& it, tesseract::PageIteratorLevel level) {
      int left = 0, top = 0, right = 0, bottom = 0;
      it.BoundingBox(level, &left, &top, &right, &bottom);
      return Box{left * sx, top * sy, right * sx, bottom * sy};
    };
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it && !it->Empty(tesseract::RIL_WORD)) {
      do {
        if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) || page.lines.empty()) {
          Line line;
          line.box = box_of(*it, tesseract::RIL_TEXTLINE);
          int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
          if (it->Baseline(tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2) && x2 != x1) {
            const double slope = static_cast<double>(y2 - y1) / (x2 - x1);
            const double at_left = y1 + slope * (line.box.left / sx - x1);
            line.slope = slope * sy / sx;
            line.baseline = at_left * sy;
          } else {
            line.baseline = line.box.bottom;
          }
          page.lines.push_back(std::move(line));
        }
        Text text(it->GetUTF8Text(tesseract::RIL_WORD));
        if (!text || *text.get() == '\0') continue;
        Word word;
        word.text = text.get();
        word.box = box_of(*it, tesseract::RIL_WORD);
        word.confidence = it->Confidence(tesseract::RIL_WORD);
        page.lines.back().words.push_back(std::move(word));
      } while (it->Next(tesseract::RIL_WORD));
    }
    it.reset();
    page.lines.erase(std::remove_if(page.lines.begin(), page.lines.end(),
                                    [](const Line& l) { return l.words.empty(); }),
                     page.lines.end());
    Text all(api.GetUTF8Text());
    if (all) page.text = all.get();
    api.Clear();
  } catch (const std::bad_alloc&) {
    api.Clear();
    page = PageText{};
    return "out of memory recognising the page";
  }
  return {};
}

}  // namespace abic::ocr
