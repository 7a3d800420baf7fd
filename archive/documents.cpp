// Documents from coded pages: the formats, the page sink, the resolution of a page and the
// names of documents.
#include "documents.h"

#include <algorithm>

#include <cmath>

#include "../imageio/output_file.h"
#include "names.h"

namespace abic::archive {

bool document_format_named(const std::string& name, DocumentFormat& format) {
  // The comparison is on a lower-cased copy, so "PDF" and "Tiff" match too; `format` is written
  // only on a match and keeps its old value otherwise.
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
  // A dot before the last slash belongs to a folder's name: in "a.pdf/page" the dot is at 1 and
  // the slash at 5, so the path has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return document_format_named(path.substr(dot + 1), format);
}

const char* document_extension(DocumentFormat format) {
  switch (format) {
    case DocumentFormat::pdf:
      return "pdf";
    case DocumentFormat::tiff:
      return "tif";
    case DocumentFormat::text:
      break;
  }
  return "txt";
}

bool text_format_named(const std::string& name) {
  return lower(name) == "txt";
}

std::string CodedPageSink::begin(const imageio::ImageHeader& header) {
  imageio::PageShape shape;
  shape.width = header.width;
  shape.height = header.height;
  shape.kind = header.kind;
  shape.dpi = dpi_;
  if (raster_ != nullptr) {
    raster_->header = header;
    raster_->pitch = imageio::row_pitch(header);
    raster_->zero_is_black = false;
    raster_->resolution = resolution_of(dpi_);
    // Widened to size_t before multiplying, so that a large page does not overflow 32 bits. The
    // zero fill matters: put() copies pixel bytes alone and relies on the padding being zero
    // already.
    raster_->pixels.assign(static_cast<size_t>(raster_->pitch) * header.height, 0);
    // Starts the count again for each page, as put() uses it both as the row to fill and as its
    // bound.
    rows_kept_ = 0;
  }
  return coder_.begin(shape, coding_);
}

std::string CodedPageSink::put(const uint8_t* row) {
  // A row holds the bytes of its pixels alone, (width * bits + 7) / 8, where the kept raster's
  // rows are padded to a whole word: only those bytes are copied, and the padding stays zero.
  if (raster_ != nullptr && rows_kept_ < raster_->header.height) {
    const imageio::ImageHeader& h = raster_->header;
    const size_t bytes =
        (static_cast<size_t>(h.width) * static_cast<size_t>(imageio::bits_per_pixel(h.kind)) + 7) /
        8;
    // At one bit a pixel, a row 1729 wide copies (1729 + 7) / 8 = 217 bytes. Rows past the
    // header's height are not kept, which would write outside the raster, but still go to the
    // coder.
    std::copy(row, row + bytes, raster_->row(rows_kept_++));
  }
  return coder_.put(row);
}

PageDpi page_dpi(int32_t width, int32_t height, const std::optional<imageio::Dpi>& own,
                 const std::optional<imageio::Dpi>& option) {
  if (own) return {*own, "the manifest's xdpi and ydpi", true};
  if (option) return {*option, "--dpi", true};
  const imageio::PageResolution rule = imageio::page_resolution(width, height, std::nullopt);
  // `given` stays false here, which is how carries_resolution() tells the rule's value from one
  // that was asked for.
  return {rule.dpi, imageio::dpi_reason_text(rule, width, height)};
}

std::optional<imageio::Dpi> input_dpi(const imageio::Resolution& r) {
  if (!r.known() || r.unit == imageio::Resolution::Unit::none) return std::nullopt;
  const bool metric = r.unit == imageio::Resolution::Unit::centimetre;
  const auto dpi = [&](double v) {
    const double inch = metric ? v * 2.54 : v;
    const double whole = std::round(inch);
    // The whole number is taken only if it converts back to the same hundredths of a dot per
    // centimetre: 118 gives 299.72, but 300 converts back to 11811, not 11800, so 299.72 is kept.
    if (metric && whole > 0 && std::round(whole * 100 / 2.54) == std::round(v * 100)) return whole;
    return std::round(inch * 100) / 100;
  };
  const double x = dpi(r.x);
  const double y = dpi(r.y);
  // Tested after rounding, so a value that rounded to 0 is refused; written as a negation so that
  // NaN, which fails every comparison, is refused too.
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

std::string check_document_name(const std::string& name) {
  const std::string cannot =
      "the document name " + imageio::quoted_name(name) + " cannot name a file";
  if (name == "." || name == "..") return cannot + ": it is no plain file name";
  if (name.size() > 200) return cannot + ": it is longer than 200 bytes";
  // Unsigned, as a plain char may be negative from 0x80 up and would pass for a control character,
  // refusing UTF-8 names.
  for (unsigned char c : name) {
    if (c == '/' || c < 0x20 || c == 0x7F) {
      return cannot + ": it is no plain file name, as it holds '/' or a control character";
    }
  }
  return {};
}

}  // namespace abic::archive
