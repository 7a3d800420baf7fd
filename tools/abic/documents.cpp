// Documents from coded pages: the page sink, the resolution of a page and the document file.
#include "documents.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "../../imageio/byte_io.h"
#include "../../imageio/output_file.h"
#include "../../imageio/pdf_write.h"
#include "../../imageio/tiff_document_write.h"
#include "batch_io.h"
#include "host_codec.h"
#include "pdf_writer.h"

namespace abic::tool {

bool document_format_named(const std::string& name, DocumentFormat& format) {
  const std::string n = lower(name);
  if (n == "pdf") {
    format = DocumentFormat::pdf;
    return true;
  }
  if (n == "tif" || n == "tiff") {
    format = DocumentFormat::tiff;
    return true;
  }
  return false;
}

bool document_format_for(const std::string& path, DocumentFormat& format) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return document_format_named(path.substr(dot + 1), format);
}

const char* document_extension(DocumentFormat format) {
  return format == DocumentFormat::pdf ? "pdf" : "tif";
}

std::string CodedPageSink::begin(const imageio::ImageHeader& header) {
  imageio::PageShape shape;
  shape.width = header.width;
  shape.height = header.height;
  shape.kind = header.kind;
  shape.dpi = dpi_;
  return coder_.begin(shape, coding_);
}

PageDpi page_dpi(int32_t width, int32_t height, const std::optional<imageio::Dpi>& own,
                 const std::optional<imageio::Dpi>& option) {
  if (own) return {*own, "the manifest's xdpi and ydpi", true};
  if (option) return {*option, "--dpi", true};
  const imageio::PageResolution rule = imageio::page_resolution(width, height, std::nullopt);
  return {rule.dpi, imageio::dpi_reason_text(rule, width, height)};
}

std::optional<imageio::Dpi> input_dpi(const imageio::Resolution& r) {
  if (!r.known() || r.unit == imageio::Resolution::Unit::none) return std::nullopt;
  const bool metric = r.unit == imageio::Resolution::Unit::centimetre;
  const auto dpi = [&](double v) {
    const double inch = metric ? v * 2.54 : v;
    const double whole = std::round(inch);
    if (metric && whole > 0 && std::round(whole * 100 / 2.54) == std::round(v * 100)) return whole;
    return std::round(inch * 100) / 100;
  };
  const double x = dpi(r.x);
  const double y = dpi(r.y);
  if (!(x > 0 && y > 0 && x <= imageio::kMaxDpi && y <= imageio::kMaxDpi)) return std::nullopt;
  return imageio::Dpi{x, y};
}

bool carries_resolution(imageio::OutputFormat format, const PageDpi& dpi) {
  return format == imageio::OutputFormat::tiff ||
         (format == imageio::OutputFormat::png && dpi.given);
}

imageio::Resolution resolution_of(const imageio::Dpi& dpi) {
  imageio::Resolution r;
  r.unit = imageio::Resolution::Unit::inch;
  r.x = dpi.x;
  r.y = dpi.y;
  return r;
}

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

std::string check_document_name(const std::string& name) {
  if (name == "." || name == ".." || name.size() > 200) {
    return "the document name '" + name + "' cannot name a file";
  }
  for (unsigned char c : name) {
    if (c == '/' || c < 0x20 || c == 0x7F) {
      return "the document name '" + name + "' cannot name a file: it must not hold '/' or " +
             "control characters";
    }
  }
  return {};
}

std::string decode_page(const std::vector<uint8_t>& data, const decoding::DecodeRequest& request,
                        const imageio::Dpi& dpi, imageio::CodedPage& page, std::string& notice,
                        imageio::BilevelCoding coding) {
  CodedPageSink sink(dpi, coding);
  const decoding::DecodeResult decoded = decoding::decode_abic(data, request, load_pass, sink);
  if (!decoded.ok()) return decoded.error;
  notice = decoded.notice;
  page = std::move(sink.page());
  return {};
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
