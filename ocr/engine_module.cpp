// The module's side of recognition: its calls on the engine of recognise_tesseract.cpp.
#include <memory>
#include <string>

#include "../imageio/tool_module.h"
#include "engine_module.h"

namespace abic::ocr {

namespace {

std::string open(const std::string& languages, void*& engine) {
  std::unique_ptr<Engine> opened;
  std::string e = Engine::open(languages, opened);
  // Ownership passes to the caller as a bare pointer, which must come back to close() once; after
  // a failed open it is null.
  engine = opened.release();
  return e;
}

std::string recognise(void* engine, const imageio::ImageView& image, const imageio::Dpi& dpi,
                      PageText& page) {
  return static_cast<Engine*>(engine)->recognise(image, dpi, page);
}

void close(void* engine) {
  // The cast back to Engine matters: deleting a void* would not run the destructor that ends
  // tesseract.
  delete static_cast<Engine*>(engine);
}

constexpr EngineCalls kCalls{open, recognise, close};

}  // namespace

}  // namespace abic::ocr

// The table is static, so the caller must not free it.
ABIC_MODULE_ENTRY const abic::ocr::EngineCalls* abic_ocr_module_calls() {
  return &abic::ocr::kCalls;
}
