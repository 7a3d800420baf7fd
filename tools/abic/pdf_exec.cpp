// The static build of the tool: commands that write PDF run the build with the PDF writer, found
// from this executable's own place by the relative path the build gives (ABIC_PDF_TOOL, e.g.
// "../libexec/abic/abic"), never from the environment or the command line.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pdf_writer.h"

#ifndef ABIC_PDF_TOOL
#error "ABIC_PDF_TOOL must be defined by the build"
#endif

namespace abic::tool {

namespace {

char** command_line = nullptr;

}  // namespace

// This build writes no PDF: the build it runs reads the same command line.
void set_pdf_settings(imageio::PdfImages, bool) {}
imageio::BilevelCoding pdf_page_coding() {
  return imageio::BilevelCoding::group4;
}

void keep_command_line(char** argv) {
  command_line = argv;
}

std::string ensure_pdf_writer() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    return std::string(
               "PDF output needs the tool's PDF build, and this executable's place "
               "cannot be read: ") +
           std::strerror(errno);
  }
  std::string path(self, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/') + 1) + ABIC_PDF_TOOL;
  if (command_line == nullptr) return "PDF output needs the tool's PDF build: " + path;
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(path.c_str(), command_line);
  return "PDF output needs the tool's PDF build " + path +
         ", which cannot be run: " + std::strerror(errno);
}

std::string write_pdf_output(const std::vector<imageio::CodedPage>&, const imageio::DocumentOutput&,
                             const std::vector<ocr::PageText>&) {
  return "this build of the tool does not write PDF";
}

std::string describe_pdf_input(const std::vector<uint8_t>&, std::vector<imageio::PdfPageFacts>&) {
  return "this build of the tool does not read PDF, and its PDF build cannot be run";
}

}  // namespace abic::tool
