// The shared-library build of the tool: the PDF reader is a module (pdf_module.cpp) loaded when
// info first meets a PDF (see imageio/tool_module.h).
#include <mutex>

#include "../../imageio/tool_module.h"
#include "pdf_writer.h"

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
    module.describe = reinterpret_cast<DescribeFunction>(
        imageio::load_tool_module("abic-pdf.so", "abic_pdf_module_describe",
                                  "reading a PDF needs the tool's PDF module", module.error));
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
