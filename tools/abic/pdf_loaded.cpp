// The shared-library build of the tool: the PDF writer is a module (pdf_module.cpp) loaded on the
// first PDF a command writes, found from this executable's own place by the relative path the
// build gives (ABIC_PDF_MODULE, e.g. "../lib/abic/abic-pdf.so"), never from the environment.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "pdf_writer.h"

#ifndef ABIC_PDF_MODULE
#error "ABIC_PDF_MODULE must be defined by the build"
#endif

namespace abic::tool {

namespace {

using WriteFunction = void (*)(const std::vector<imageio::CodedPage>*,
                               const imageio::DocumentOutput*, std::string*);

struct Module {
  WriteFunction write = nullptr;
  std::string error;
};

// Loads the module once, for every thread.
const Module& pdf_module() {
  static Module module;
  static std::once_flag once;
  std::call_once(once, [] {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
      module.error = std::string(
                         "PDF output needs the tool's PDF module, and this executable's "
                         "place cannot be read: ") +
                     std::strerror(errno);
      return;
    }
    std::string path(self, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/') + 1) + ABIC_PDF_MODULE;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      // The loader's words name the file.
      module.error =
          std::string("PDF output needs the tool's PDF module, which cannot be loaded: ") +
          (why != nullptr ? why : path.c_str());
      return;
    }
    module.write = reinterpret_cast<WriteFunction>(::dlsym(handle, "abic_pdf_module_write"));
    if (module.write == nullptr) module.error = "the PDF module " + path + " has no writer";
  });
  return module;
}

}  // namespace

std::string ensure_pdf_writer() {
  return pdf_module().error;
}

void keep_command_line(char**) {}

std::string write_pdf_output(const std::vector<imageio::CodedPage>& pages,
                             const imageio::DocumentOutput& output) {
  const Module& module = pdf_module();
  if (module.write == nullptr) return module.error;
  std::string error;
  module.write(&pages, &output, &error);
  return error;
}

}  // namespace abic::tool
