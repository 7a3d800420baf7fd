// The shared-library build of the tool: the PDF reader is a module (pdf_module.cpp) loaded when
// info first meets a PDF, found from this executable's own place by the relative
// path the build gives (ABIC_PDF_MODULE, e.g. "../lib/abic/abic-pdf.so"), never from the
// environment.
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

using DescribeFunction = void (*)(const std::vector<uint8_t>*, std::vector<imageio::PdfPageFacts>*,
                                  std::string*);

struct Module {
  DescribeFunction describe = nullptr;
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
                         "reading a PDF needs the tool's PDF module, and this executable's place "
                         "cannot be read: ") +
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
          std::string("reading a PDF needs the tool's PDF module, which cannot be loaded: ") +
          (why != nullptr ? why : path.c_str());
      return;
    }
    module.describe =
        reinterpret_cast<DescribeFunction>(::dlsym(handle, "abic_pdf_module_describe"));
    if (module.describe == nullptr) {
      module.error = "the PDF module " + path + " lacks its entry point";
    }
  });
  return module;
}

}  // namespace

std::string pdf_listing_unavailable() {
  return pdf_module().error;
}

std::string describe_pdf_input(const std::vector<uint8_t>& data,
                               std::vector<imageio::PdfPageFacts>& pages) {
  const Module& module = pdf_module();
  if (!module.error.empty()) return module.error;
  std::string error;
  module.describe(&data, &pages, &error);
  return error;
}

}  // namespace abic::tool
