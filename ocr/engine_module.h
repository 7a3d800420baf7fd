// Recognition as a module of the tool (abic-ocr.so, see imageio/tool_module.h): the tool linked
// with shared libraries maps libtesseract, with leptonica and what they need, only when a command
// recognises text. engine_module.cpp gives the module's calls on the engine of
// recognise_tesseract.cpp; recognise_loaded.cpp is the engine the tool links, which calls them.
#ifndef ABIC_OCR_ENGINE_MODULE_H
#define ABIC_OCR_ENGINE_MODULE_H

#include <string>

#include "recognise.h"

namespace abic::ocr {

// The module's calls, as Engine's: `engine` is the module's own Engine.
struct EngineCalls {
  std::string (*open)(const std::string& languages, void*& engine);
  std::string (*recognise)(void* engine, const imageio::ImageView& image, const imageio::Dpi& dpi,
                           PageText& page);
  void (*close)(void* engine);
};

}  // namespace abic::ocr

// The module's entry point: its calls.
#define ABIC_OCR_MODULE_ENTRY "abic_ocr_module_calls"

#endif
