// PDF writer, streaming: each page's objects (page, content, image) are written as soon as the
// page's image data is in its PDF form, so what the writer holds beyond the coded pages is the
// cross-reference table's offsets, three a page. Pages whose PDF form differs from the page as
// coded (Group 4 pages asked as JBIG2, grey pages with PNG predictors) are recoded one at a
// time, as they are written.
//
// The file: the header (with a binary comment), the catalog (1), the page tree (2, its kids
// numbered from the page count alone), the document information (3), for PDF/A the XMP
// metadata (4), the output intent (5) and its ICC profile (6), with an overlay its font's
// objects, then the pages, three objects each (a page's overlay is drawn in its content stream),
// then the cross-reference table and the trailer, whose /ID is made from the content.
#include "pdf_write.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <new>

#include "page_recode.h"

// The project version, given by the build so that these writers need no header of the codec.
#ifndef ABIC_IMAGEIO_VERSION
#error "ABIC_IMAGEIO_VERSION must be defined by the build"
#endif

namespace abic::imageio {

// The grey ICC profile of PDF/A output intents (grey_icc.cpp, made by the build from the Debian
// package icc-profiles-free).
extern const unsigned char kGreyIccProfile[];
extern const size_t kGreyIccProfileSize;

namespace {

// The end of the year 9999, the last a PDF date can name.
constexpr int64_t kLastDate = 253402300799;
// PDF's page sides, in user units (ISO 32000-1 Annex C; PDF/A-2 holds to them).
constexpr double kMinSide = 3;
constexpr double kMaxSide = 14400;
// Objects before the pages.
constexpr uint64_t kCatalog = 1;
constexpr uint64_t kPages = 2;
constexpr uint64_t kInfo = 3;
constexpr uint64_t kMetadata = 4;
constexpr uint64_t kIntent = 5;
constexpr uint64_t kProfile = 6;

// Formats a value already rounded to 4 decimals, without trailing zeros.
std::string decimal(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", v);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

double round_down(double v) {
  // The small allowance keeps a value that is a 4-decimal number but for floating point error
  // (2.99999999...) at that number.
  return std::floor(v * 10000 + 1e-3) / 10000;
}

// Flate (zlib) data of `data`, at zlib's default level.
std::string flate(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::bad_alloc();
  }
  out.resize(size);
  return out;
}

// The file as it is written: every byte to the output, counted, and folded into the checksums
// the /ID is made of.
class PdfOut {
 public:
  explicit PdfOut(const DocumentOutput& output) : output_(output) {}

  void put(const void* data, size_t size) {
    if (!ok_ || size == 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
    crc_ = crc32_z(crc_, p, size);
    adler_ = adler32_z(adler_, p, size);
    written_ += size;
    ok_ = output_(p, size);
  }
  void put(const std::string& text) { put(text.data(), text.size()); }

  // Starts object `number` (recording where it is).
  void begin_object(uint64_t number) {
    if (offsets_.size() < number) offsets_.resize(number, 0);
    offsets_[number - 1] = written_;
    put(std::to_string(number) + " 0 obj\n");
  }
  void end_object() { put("\nendobj\n"); }
  void stream(uint64_t number, const std::string& dict, const void* data, size_t size) {
    begin_object(number);
    put("<<" + dict + " /Length " + std::to_string(size) + ">>\nstream\n");
    put(data, size);
    put("\nendstream");
    end_object();
  }
  void object(uint64_t number, const PdfObject& o) {
    if (!o.stream) {
      begin_object(number);
      put("<<" + o.dict + ">>");
      end_object();
    } else if (o.flate) {
      const std::string coded = flate(o.data);
      stream(number, o.dict + " /Filter /FlateDecode", coded.data(), coded.size());
    } else {
      stream(number, o.dict, o.data.data(), o.data.size());
    }
  }

  // The cross-reference table and the trailer.
  void finish(const std::string& trailer) {
    const uint64_t xref = written_;
    // The /ID: the content's CRC-32, Adler-32 and length, and the two checksums again.
    char id[40];
    std::snprintf(id, sizeof id, "%08lX%08lX%016llX", crc_, adler_,
                  static_cast<unsigned long long>(written_) ^
                      (static_cast<unsigned long long>(crc_) << 32 | adler_));
    std::string table =
        "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n";
    put(table);
    for (uint64_t at : offsets_) {
      char entry[24];
      std::snprintf(entry, sizeof entry, "%010llu 00000 n \n", static_cast<unsigned long long>(at));
      put(entry, 20);
    }
    put("trailer\n<</Size " + std::to_string(offsets_.size() + 1) + trailer + " /ID [<" + id +
        "> <" + id + ">]>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
  }

  bool ok() const { return ok_; }

 private:
  const DocumentOutput& output_;
  bool ok_ = true;
  uint64_t written_ = 0;
  unsigned long crc_ = crc32(0, nullptr, 0);
  unsigned long adler_ = adler32(0, nullptr, 0);
  std::vector<uint64_t> offsets_;
};

// A PDF string: printable ASCII as a literal string, escaped; anything else as UTF-16BE text
// (with its byte order mark) in hexadecimal, from UTF-8.
std::string pdf_text(const std::string& utf8) {
  const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
  });
  if (ascii) {
    std::string out = "(";
    for (char c : utf8) {
      if (c == '(' || c == ')' || c == '\\') out += '\\';
      out += c;
    }
    return out + ")";
  }
  std::string out = "<FEFF";
  const auto unit = [&](uint32_t u) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", u);
    out += hex;
  };
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = 0xFFFD;
    size_t n = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b >> 5) == 6 && i + 1 < utf8.size()) {
      cp = (b & 0x1Fu) << 6 | (utf8[i + 1] & 0x3F);
      n = 2;
    } else if ((b >> 4) == 14 && i + 2 < utf8.size()) {
      cp = (b & 0x0Fu) << 12 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F);
      n = 3;
    } else if ((b >> 3) == 30 && i + 3 < utf8.size()) {
      cp = (b & 0x07u) << 18 | (utf8[i + 1] & 0x3F) << 12 | (utf8[i + 2] & 0x3F) << 6 |
           (utf8[i + 3] & 0x3F);
      n = 4;
    }
    i += n;
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      unit(0xD800 | (cp >> 10));
      unit(0xDC00 | (cp & 0x3FF));
    } else {
      unit(cp > 0x10FFFF ? 0xFFFD : cp);
    }
  }
  return out + ">";
}

std::tm utc(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

std::string pdf_date(int64_t seconds) {
  const std::tm tm = utc(seconds);
  char text[64];
  std::snprintf(text, sizeof text, "D:%04d%02d%02d%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string xmp_date(int64_t seconds) {
  const std::tm tm = utc(seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string xml_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string producer_of(const PdfOptions& options) {
  return options.producer.empty() ? std::string("abic ") + ABIC_IMAGEIO_VERSION : options.producer;
}

// PDF/A-2b's XMP: the identification, and the producer and dates of /Info.
std::string xmp_packet(const PdfOptions& options) {
  std::string xmp =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\"\n"
      "    xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"\n"
      "    xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"\n"
      "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
      "   <pdfaid:part>2</pdfaid:part>\n"
      "   <pdfaid:conformance>B</pdfaid:conformance>\n"
      "   <pdf:Producer>" +
      xml_text(producer_of(options)) + "</pdf:Producer>\n";
  if (options.date) {
    const std::string date = xmp_date(*options.date);
    xmp += "   <xmp:CreateDate>" + date + "</xmp:CreateDate>\n";
    xmp += "   <xmp:ModifyDate>" + date + "</xmp:ModifyDate>\n";
    xmp += "   <xmp:MetadataDate>" + date + "</xmp:MetadataDate>\n";
  }
  xmp +=
      "  </rdf:Description>\n"
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n"
      "<?xpacket end=\"w\"?>";
  return xmp;
}

// The overlay's font resource name on every page that draws an overlay.
const char kOverlayFont[] = "/FTxt";

// Writes page `index` (from 0) as objects first, first + 1 (content) and first + 2 (image); an
// overlay's content (in points at the page's resolution) is drawn after the image, in font
// object `font`.
std::string write_page(PdfOut& out, const CodedPage& page, const PdfPageBox& b, uint64_t first,
                       PdfImages images, const std::string& overlay, uint64_t font) {
  const PageShape& s = page.shape;
  const std::string w = decimal(b.width);
  const std::string h = decimal(b.height);
  out.begin_object(first);
  out.put("<</Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h + "]" +
          (b.user_unit != 1 ? " /UserUnit " + decimal(b.user_unit) : std::string()) +
          " /Resources <<" +
          (overlay.empty()
               ? std::string()
               : std::string("/Font <<") + kOverlayFont + " " + std::to_string(font) + " 0 R>> ") +
          "/XObject <</Im0 " + std::to_string(first + 2) + " 0 R>>>> /Contents " +
          std::to_string(first + 1) + " 0 R>>");
  out.end_object();
  std::string content = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q\n";
  if (overlay.empty()) {
    out.stream(first + 1, "", content.data(), content.size());
  } else {
    // The overlay's points mapped onto the box (user units a point): one but for a page scaled
    // up to PDF's least side or measured in a user unit above 1.
    const double kx = b.width / (s.width * 72.0 / s.dpi.x);
    const double ky = b.height / (s.height * 72.0 / s.dpi.y);
    const bool scaled = std::fabs(kx - 1) > 1e-4 || std::fabs(ky - 1) > 1e-4;
    if (scaled) {
      char cm[96];
      std::snprintf(cm, sizeof cm, "q %.6f 0 0 %.6f 0 0 cm\n", kx, ky);
      content += cm;
    }
    content += overlay;
    if (scaled) content += "Q\n";
    const std::string coded = flate(content);
    out.stream(first + 1, "/Filter /FlateDecode", coded.data(), coded.size());
  }

  std::string dict = "/Type /XObject /Subtype /Image /Width " + std::to_string(s.width) +
                     " /Height " + std::to_string(s.height) + " /ColorSpace /DeviceGray";
  const std::vector<uint8_t>* data = &page.data;
  std::vector<uint8_t> recoded;
  if (s.kind == PageKind::bilevel) {
    dict += " /BitsPerComponent 1";
    if (page.coding == BilevelCoding::group4 && images == PdfImages::jbig2) {
      CodedPage jbig2;
      if (std::string e = recode_as_jbig2(page, jbig2); !e.empty()) return e;
      recoded = std::move(jbig2.data);
      data = &recoded;
    }
    if (data != &page.data || page.coding == BilevelCoding::jbig2) {
      // JBIG2's 1 is black, and the filter gives it as 0, DeviceGray's black.
      dict += " /Filter /JBIG2Decode";
    } else {
      // Group 4 (K < 0); BlackIs1 false, the default: a coded black pixel gives 0.
      dict += " /Filter /CCITTFaxDecode /DecodeParms <</K -1 /Columns " + std::to_string(s.width) +
              " /Rows " + std::to_string(s.height) + ">>";
    }
  } else {
    if (std::string e = png_predicted_flate(page, recoded); !e.empty()) return e;
    data = &recoded;
    dict +=
        " /BitsPerComponent 4 /Filter /FlateDecode /DecodeParms <</Predictor 15 /Colors 1"
        " /BitsPerComponent 4 /Columns " +
        std::to_string(s.width) + ">>";
  }
  out.stream(first + 2, dict, data->data(), data->size());
  return {};
}

}  // namespace

std::string pdf_page_box(const PageShape& shape, PdfPageBox& box) {
  if (std::string e = check_page_shape(shape); !e.empty()) return e;
  double w = shape.width * 72.0 / shape.dpi.x;
  double h = shape.height * 72.0 / shape.dpi.y;
  // A side under the minimum: the page and its image scaled up together.
  const double scale = std::max({1.0, kMinSide / w, kMinSide / h});
  w *= scale;
  h *= scale;
  double unit = 1;
  if (std::max(w, h) > kMaxSide) {
    // The unit rounded up, so the longer side, rounded down, stays within the maximum.
    unit = std::ceil(std::max(w, h) / kMaxSide * 10000) / 10000;
    w /= unit;
    h /= unit;
  }
  box.user_unit = unit;
  box.width = std::min(round_down(w), kMaxSide);
  box.height = std::min(round_down(h), kMaxSide);
  if (box.width < kMinSide || box.height < kMinSide) {
    return "a page of " + std::to_string(shape.width) + " x " + std::to_string(shape.height) +
           " pixels cannot be a PDF page: its sides' ratio is beyond the 4,800 to 1 that PDF's "
           "page sizes allow";
  }
  return {};
}

std::string source_date_epoch(std::optional<int64_t>& date) {
  // Cleared first, so a refused value leaves no earlier date behind.
  date.reset();
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (text == nullptr || *text == '\0') return {};
  int64_t value = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Stopping at the first value past the limit keeps the next multiplication from overflowing,
    // however many digits follow.
    if (value > kLastDate) break;
  }
  // A sign, space or letter ends the loop before the end of the text; 253402300800 is all digits
  // and fails by its value.
  if (*p != '\0' || value > kLastDate) {
    return std::string("SOURCE_DATE_EPOCH '") + text +
           "' is not a whole number of seconds since 1970 up to the year 9999";
  }
  date = value;
  return {};
}

std::string write_pdf(const std::vector<CodedPage>& pages, const PdfOptions& options,
                      const DocumentOutput& output, const PdfOverlay* overlay) {
  if (pages.empty()) return "a document needs at least one page";
  bool user_unit = false;
  for (size_t i = 0; i < pages.size(); ++i) {
    const CodedPage& page = pages[i];
    const std::string at = pages.size() > 1 ? "page " + std::to_string(i + 1) + ": " : "";
    PdfPageBox box;
    if (std::string e = pdf_page_box(page.shape, box); !e.empty()) return at + e;
    if (page.data.empty()) return at + "the page has no coded data";
    user_unit = user_unit || box.user_unit != 1;
  }
  if (options.date && (*options.date < 0 || *options.date > kLastDate)) {
    return "the document date is outside the years 1970 to 9999";
  }
  try {
    // The overlay's font follows the fixed objects, the pages follow it.
    const uint64_t font = options.pdfa ? kProfile + 1 : kInfo + 1;
    std::vector<PdfObject> font_objects;
    if (overlay != nullptr) {
      font_objects = overlay->font(font);
      if (font_objects.empty()) return "the overlay has no font";
    }
    const uint64_t first = font + font_objects.size();
    PdfOut out(output);
    // /JBIG2Decode came with PDF 1.4, /UserUnit with 1.6.
    out.put(std::string(user_unit ? "%PDF-1.6" : "%PDF-1.4") + "\n%\xE2\xE3\xCF\xD3\n");
    out.begin_object(kCatalog);
    out.put(options.pdfa ? "<</Type /Catalog /Pages 2 0 R /Metadata 4 0 R /OutputIntents [5 0 R]>>"
                         : "<</Type /Catalog /Pages 2 0 R>>");
    out.end_object();
    // The page tree: its kids are the pages' first objects, three apart.
    out.begin_object(kPages);
    out.put("<</Type /Pages /Count " + std::to_string(pages.size()) + " /Kids [");
    for (size_t i = 0; i < pages.size(); ++i) {
      out.put((i % 16 == 0 ? "\n" : " ") + std::to_string(first + 3 * i) + " 0 R");
    }
    out.put("]>>");
    out.end_object();
    out.begin_object(kInfo);
    std::string info = "<</Producer " + pdf_text(producer_of(options));
    if (options.date) {
      const std::string date = pdf_date(*options.date);
      info += " /CreationDate (" + date + ") /ModDate (" + date + ")";
    }
    out.put(info + ">>");
    out.end_object();
    if (options.pdfa) {
      const std::string xmp = xmp_packet(options);
      out.stream(kMetadata, "/Type /Metadata /Subtype /XML", xmp.data(), xmp.size());
      out.begin_object(kIntent);
      out.put(
          "<</Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (Grey) /Info (Grey, "
          "gamma 2.2) /DestOutputProfile 6 0 R>>");
      out.end_object();
      out.stream(kProfile, "/N 1", kGreyIccProfile, kGreyIccProfileSize);
    }
    for (size_t i = 0; i < font_objects.size(); ++i) out.object(font + i, font_objects[i]);
    font_objects = {};
    for (size_t i = 0; i < pages.size() && out.ok(); ++i) {
      PdfPageBox box;
      pdf_page_box(pages[i].shape, box);
      const std::string content =
          overlay != nullptr ? overlay->content(i, kOverlayFont) : std::string();
      if (std::string e =
              write_page(out, pages[i], box, first + 3 * i, options.images, content, font);
          !e.empty()) {
        return pages.size() > 1 ? "page " + std::to_string(i + 1) + ": " + e : e;
      }
    }
    out.finish(" /Root 1 0 R /Info 3 0 R");
    if (!out.ok()) return "cannot write the PDF document";
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  return {};
}

}  // namespace abic::imageio
