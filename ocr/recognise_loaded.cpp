// The engine of the tool linked with shared libraries: libtesseract is in the module abic-ocr.so,
// loaded the first time a command asks whether OCR is there or opens an engine.
#include <memory>
#include <mutex>
#include <string>

#include "../imageio/tool_module.h"
#include "engine_module.h"
#include "recognise.h"

namespace abic::ocr {

namespace {

struct Module {
  const EngineCalls* calls = nullptr;
  std::string error;
};

// Loads the module once, for every thread.
const Module& ocr_module() {
  static Module module;
  static std::once_flag once;
  std::call_once(once, [] {
    using Entry = const EngineCalls* (*)();
    const auto entry = reinterpret_cast<Entry>(imageio::load_tool_module(
        "abic-ocr.so", ABIC_OCR_MODULE_ENTRY, "OCR needs the tool's OCR module", module.error));
    if (entry != nullptr) module.calls = entry();
  });
  return module;
}

}  // namespace

struct Engine::State {
  std::string languages;
  const EngineCalls* calls = nullptr;
  void* engine = nullptr;  // the module's
};

bool available() {
  return ocr_module().calls != nullptr;
}

std::string unavailable_reason() {
  return ocr_module().error;
}

Engine::Engine(std::unique_ptr<State> state) : state_(std::move(state)) {}

Engine::~Engine() {
  if (state_ && state_->engine != nullptr) state_->calls->close(state_->engine);
}

std::string Engine::open(const std::string& languages, std::unique_ptr<Engine>& engine) {
  engine.reset();
  const Module& module = ocr_module();
  if (module.calls == nullptr) return module.error;
  auto state = std::make_unique<State>();
  state->languages = languages;
  state->calls = module.calls;
  if (std::string e = module.calls->open(languages, state->engine); !e.empty()) return e;
  engine.reset(new Engine(std::move(state)));
  return {};
}

std::string Engine::recognise(const imageio::ImageView& image, const imageio::Dpi& dpi,
                              PageText& page) {
  return state_->calls->recognise(state_->engine, image, dpi, page);
}

const std::string& Engine::languages() const {
  return state_->languages;
}

}  // namespace abic::ocr
