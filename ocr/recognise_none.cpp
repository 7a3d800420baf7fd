// The engine of a build without libtesseract: every attempt to open one says why.
#include <memory>
#include <string>

#include "recognise.h"

namespace abic::ocr {

struct Engine::State {
  std::string languages;
};

bool available() {
  return false;
}

std::string unavailable_reason() {
  return "this build of abic has no OCR: it was built without libtesseract (Debian package "
         "libtesseract-dev)";
}

Engine::Engine(std::unique_ptr<State> state) : state_(std::move(state)) {}
Engine::~Engine() = default;

std::string Engine::open(const std::string&, std::unique_ptr<Engine>& engine) {
  engine.reset();
  return unavailable_reason();
}

std::string Engine::recognise(const imageio::ImageView&, const imageio::Dpi&, PageText&) {
  return unavailable_reason();
}

const std::string& Engine::languages() const {
  return state_->languages;
}

}  // namespace abic::ocr
