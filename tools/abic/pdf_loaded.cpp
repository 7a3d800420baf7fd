// The shared-library build of the tool: qpdf's side is a module (pdf_module.cpp) loaded when a
// command first writes or reads a PDF, found from this executable's own place by the relative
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

using WriteFunction = void (*)(const std::vector<imageio::CodedPage>*,
                               const std::vector<ocr::PageText>*, imageio::PdfImages, bool,
                               const imageio::DocumentOutput*, std::string*);
using DescribeFunction = void (*)(const std::vector<uint8_t>*, std::vector<imageio::PdfPageFacts>*,
                                  std::string*);

struct Module {
  WriteFunction write = nullptr;
  DescribeFunction describe = nullptr;
  std::string error;
};

imageio::PdfImages pdf_images = imageio::PdfImages::jbig2;
bool pdf_a = false;

// Loads the module once, for every thread.
const Module& pdf_module() {
  static Module module;
  static std::once_flag once;
  std::call_once(once, [] {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
      module.error = std::string(
                         "PDF needs the tool's PDF module, and this executable's place "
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
      module.error = std::string("PDF needs the tool's PDF module, which cannot be loaded: ") +
                     (why != nullptr ? why : path.c_str());
      return;
    }
    module.write = reinterpret_cast<WriteFunction>(::dlsym(handle, "abic_pdf_module_write"));
    module.describe =
        reinterpret_cast<DescribeFunction>(::dlsym(handle, "abic_pdf_module_describe"));
    if (module.write == nullptr || module.describe == nullptr) {
      module.error = "the PDF module " + path + " lacks its entry points";
    }
  });
  return module;
}

}  // namespace

imageio::BilevelCoding pdf_page_coding() {
  return pdf_images == imageio::PdfImages::jbig2 ? imageio::BilevelCoding::jbig2
                                                 : imageio::BilevelCoding::group4;
}

void set_pdf_settings(imageio::PdfImages images, bool pdfa) {
  pdf_images = images;
  pdf_a = pdfa;
}

std::string ensure_pdf_writer() {
  return pdf_module().error;
}

void keep_command_line(char**) {}

std::string write_pdf_output(const std::vector<imageio::CodedPage>& pages,
                             const imageio::DocumentOutput& output,
                             const std::vector<ocr::PageText>& texts) {
  const Module& module = pdf_module();
  if (!module.error.empty()) return module.error;
  std::string error;
  module.write(&pages, &texts, pdf_images, pdf_a, &output, &error);
  return error;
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
