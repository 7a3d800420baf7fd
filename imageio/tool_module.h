// The tool's modules: shared objects in LIBDIR/abic/ that the tool linked with shared libraries
// loads when a command first needs them (libtiff and libpng, libtesseract, qpdf), so that every
// other command starts without mapping and binding those libraries and what they need. A module
// is found from the executable's own place by the relative path the build gives
// (ABIC_MODULE_DIR, e.g. "../lib/abic"), never from the environment, so that the tool finds its
// modules in the build tree, in an installed prefix and in the Debian package alike.
#ifndef ABIC_IMAGEIO_TOOL_MODULE_H
#define ABIC_IMAGEIO_TOOL_MODULE_H

#include <string>

namespace abic::imageio {

// Both sides of a module are one build, so C++ values pass between them as they are; the module
// exports its one entry point alone.
#define ABIC_MODULE_ENTRY extern "C" __attribute__((visibility("default")))

// Loads the module `file` (e.g. "abic-images.so") and finds its entry point `entry`. `needed`
// starts the sentences of a failure ("reading a PDF needs the tool's PDF module"). Returns the
// entry point, or nullptr with `error` set to one sentence naming the cause. The module stays
// loaded for the life of the process; callers load each module once (std::call_once).
void* load_tool_module(const char* file, const char* entry, const std::string& needed,
                       std::string& error);

}  // namespace abic::imageio

#endif
