// Documents from coded pages: the page's resolution on a --json line, and the document file.
#include "documents.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "../../imageio/byte_io.h"
#include "../../imageio/output_file.h"
#include "../../imageio/pdf_write.h"
#include "../../imageio/tiff_document_write.h"
#include "pdf_writer.h"

namespace abic::tool {

void add_dpi_json(JsonObject& line, const PageDpi& dpi) {
  // Whole numbers as integers, as the manifest writes them.
  const auto add = [&](const char* key, double v) {
    if (v == std::floor(v) && v <= imageio::kMaxDpi) {
      line.add(key, static_cast<int64_t>(v));
    } else {
      line.add(key, v);
    }
  };
  add("xdpi", dpi.dpi.x);
  add("ydpi", dpi.dpi.y);
  line.add("dpi_reason", dpi.reason);
}

std::string write_document_file(const std::string& path, DocumentFormat format,
                                const std::vector<imageio::CodedPage>& pages, int64_t& bytes,
                                imageio::Placement placement) {
  bytes = -1;
  imageio::OutputFile out;
  if (std::string e = out.open(path, placement); !e.empty()) return e;
  imageio::ByteSink sink(out.fd());
  const imageio::DocumentOutput output = [&](const uint8_t* data, size_t size) {
    sink.write(data, size);
    return sink.ok();
  };
  const std::string e = format == DocumentFormat::pdf ? write_pdf_output(pages, output)
                                                      : imageio::write_tiff_document(pages, output);
  if (!e.empty()) return imageio::output_name(path) + ": " + e;
  if (!sink.flush()) return imageio::output_name(path) + ": " + sink.error();
  struct stat st;
  if (!out.direct() && ::fstat(out.fd(), &st) == 0) bytes = static_cast<int64_t>(st.st_size);
  return out.commit();
}

}  // namespace abic::tool
