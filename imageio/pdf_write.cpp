// PDF writer through qpdf's object model and writer. Page images are handed to qpdf as they are
// (Group 4, JBIG2) or, where the PDF form differs from the page as coded, through a stream data
// provider that recodes the page when qpdf writes it, so only one recoded page is held at a time.
#define POINTERHOLDER_TRANSITION 4
#include "pdf_write.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>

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

// qpdf's output handed to the caller's output; the first failure is kept and stops the rest.
class OutputPipeline : public Pipeline {
 public:
  explicit OutputPipeline(const DocumentOutput& output)
      : Pipeline("abic document", nullptr), output_(output) {}
  void write(unsigned char const* data, size_t len) override {
    if (ok_ && len > 0) ok_ = output_(data, len);
  }
  void finish() override {}
  bool ok() const { return ok_; }

 private:
  const DocumentOutput& output_;
  bool ok_ = true;
};

// A page that could not be recoded while qpdf wrote it.
struct PageFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Gives a page's image data in its PDF form, recoded when qpdf asks for it.
class RecodedImage : public QPDFObjectHandle::StreamDataProvider {
 public:
  RecodedImage(const CodedPage& page, size_t number) : page_(page), number_(number) {}
  void provideStreamData(QPDFObjGen const&, Pipeline* pipeline) override {
    std::vector<uint8_t> data;
    std::string e;
    if (page_.shape.kind == PageKind::bilevel) {
      CodedPage jbig2;
      e = recode_as_jbig2(page_, jbig2);
      data = std::move(jbig2.data);
    } else {
      e = png_predicted_flate(page_, data);
    }
    if (!e.empty()) throw PageFailure("page " + std::to_string(number_) + ": " + e);
    pipeline->write(data.data(), data.size());
    pipeline->finish();
  }

 private:
  const CodedPage& page_;
  size_t number_;
};

// Formats a value already rounded to 4 decimals, without trailing zeros.
std::string decimal(double v) {
  return QUtil::double_to_string(v, 4, true);
}

double round_down(double v) {
  // The small allowance keeps a value that is a 4-decimal number but for floating point error
  // (2.99999999...) at that number.
  return std::floor(v * 10000 + 1e-3) / 10000;
}

QPDFObjectHandle name(const char* text) {
  return QPDFObjectHandle::newName(text);
}

QPDFObjectHandle image_stream(QPDF& pdf, const CodedPage& page, size_t number, PdfImages images) {
  const PageShape& s = page.shape;
  const bool bilevel = s.kind == PageKind::bilevel;
  QPDFObjectHandle image = pdf.newStream();
  QPDFObjectHandle dict = image.getDict();
  dict.replaceKey("/Type", name("/XObject"));
  dict.replaceKey("/Subtype", name("/Image"));
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(s.width));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(s.height));
  dict.replaceKey("/ColorSpace", name("/DeviceGray"));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(bilevel ? 1 : 4));
  if (bilevel && (page.coding == BilevelCoding::jbig2 || images == PdfImages::g4)) {
    // The page's bytes are lent to qpdf, not copied: they outlive the write.
    auto data =
        std::make_shared<Buffer>(const_cast<unsigned char*>(page.data.data()), page.data.size());
    if (page.coding == BilevelCoding::jbig2) {
      // JBIG2's 1 is black, and the filter gives it as 0, DeviceGray's black.
      image.replaceStreamData(data, name("/JBIG2Decode"), QPDFObjectHandle::newNull());
    } else {
      // Group 4 (K < 0); BlackIs1 false, the default: a coded black pixel gives 0.
      QPDFObjectHandle parms = QPDFObjectHandle::newDictionary();
      parms.replaceKey("/K", QPDFObjectHandle::newInteger(-1));
      parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(s.width));
      parms.replaceKey("/Rows", QPDFObjectHandle::newInteger(s.height));
      image.replaceStreamData(data, name("/CCITTFaxDecode"), parms);
    }
    return image;
  }
  auto provider = std::make_shared<RecodedImage>(page, number);
  if (bilevel) {
    image.replaceStreamData(provider, name("/JBIG2Decode"), QPDFObjectHandle::newNull());
  } else {
    QPDFObjectHandle parms = QPDFObjectHandle::newDictionary();
    parms.replaceKey("/Predictor", QPDFObjectHandle::newInteger(15));
    parms.replaceKey("/Colors", QPDFObjectHandle::newInteger(1));
    parms.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(4));
    parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(s.width));
    image.replaceStreamData(provider, name("/FlateDecode"), parms);
  }
  return image;
}

void add_page(QPDF& pdf, QPDFPageDocumentHelper& pages, const CodedPage& page, size_t number,
              PdfImages images, const PdfPageBox& b) {
  const std::string w = decimal(b.width);
  const std::string h = decimal(b.height);
  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  xobjects.replaceKey("/Im0", image_stream(pdf, page, number, images));
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", xobjects);
  QPDFObjectHandle box = QPDFObjectHandle::newArray();
  box.appendItem(QPDFObjectHandle::newInteger(0));
  box.appendItem(QPDFObjectHandle::newInteger(0));
  box.appendItem(QPDFObjectHandle::newReal(w));
  box.appendItem(QPDFObjectHandle::newReal(h));
  QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
  dict.replaceKey("/Type", name("/Page"));
  dict.replaceKey("/MediaBox", box);
  if (b.user_unit != 1)
    dict.replaceKey("/UserUnit", QPDFObjectHandle::newReal(decimal(b.user_unit)));
  dict.replaceKey("/Resources", resources);
  dict.replaceKey("/Contents", pdf.newStream("q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q\n"));
  pages.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(dict)), false);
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

void set_info(QPDF& pdf, const PdfOptions& options) {
  QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
  info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString(producer_of(options)));
  if (options.date) {
    const std::string date = pdf_date(*options.date);
    info.replaceKey("/CreationDate", QPDFObjectHandle::newString(date));
    info.replaceKey("/ModDate", QPDFObjectHandle::newString(date));
  }
  pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));
}

// PDF/A-2b's additions to the catalog: XMP metadata saying so, with the producer and dates of
// /Info, and the output intent whose grey profile gives DeviceGray its meaning.
void set_pdfa(QPDF& pdf, const PdfOptions& options) {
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
  QPDFObjectHandle metadata = pdf.newStream(xmp);
  metadata.getDict().replaceKey("/Type", name("/Metadata"));
  metadata.getDict().replaceKey("/Subtype", name("/XML"));
  QPDFObjectHandle root = pdf.getRoot();
  root.replaceKey("/Metadata", metadata);

  QPDFObjectHandle profile = pdf.newStream(
      std::string(reinterpret_cast<const char*>(kGreyIccProfile), kGreyIccProfileSize));
  profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(1));
  QPDFObjectHandle intent = QPDFObjectHandle::newDictionary();
  intent.replaceKey("/Type", name("/OutputIntent"));
  intent.replaceKey("/S", name("/GTS_PDFA1"));
  intent.replaceKey("/OutputConditionIdentifier", QPDFObjectHandle::newString("Grey"));
  intent.replaceKey("/Info", QPDFObjectHandle::newString("Grey, gamma 2.2"));
  intent.replaceKey("/DestOutputProfile", profile);
  QPDFObjectHandle intents = QPDFObjectHandle::newArray();
  intents.appendItem(pdf.makeIndirectObject(intent));
  root.replaceKey("/OutputIntents", intents);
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
  date.reset();
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (text == nullptr || *text == '\0') return {};
  int64_t value = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > kLastDate) break;
  }
  if (*p != '\0' || value > kLastDate) {
    return std::string("SOURCE_DATE_EPOCH '") + text +
           "' is not a whole number of seconds since 1970 up to the year 9999";
  }
  date = value;
  return {};
}

std::string write_pdf(const std::vector<CodedPage>& pages, const PdfOptions& options,
                      const DocumentOutput& output) {
  if (pages.empty()) return "a document needs at least one page";
  std::vector<PdfPageBox> boxes(pages.size());
  bool user_unit = false;
  for (size_t i = 0; i < pages.size(); ++i) {
    const CodedPage& page = pages[i];
    const std::string at = pages.size() > 1 ? "page " + std::to_string(i + 1) + ": " : "";
    if (std::string e = pdf_page_box(page.shape, boxes[i]); !e.empty()) return at + e;
    if (page.data.empty()) return at + "the page has no coded data";
    user_unit = user_unit || boxes[i].user_unit != 1;
  }
  if (options.date && (*options.date < 0 || *options.date > kLastDate)) {
    return "the document date is outside the years 1970 to 9999";
  }
  OutputPipeline pipe(output);
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.emptyPDF();
    QPDFPageDocumentHelper helper(pdf);
    for (size_t i = 0; i < pages.size(); ++i) {
      add_page(pdf, helper, pages[i], i + 1, options.images, boxes[i]);
    }
    set_info(pdf, options);
    if (options.pdfa) set_pdfa(pdf, options);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&pipe);
    writer.setObjectStreamMode(qpdf_o_generate);
    // /UserUnit came with PDF 1.6; object streams need 1.5, which qpdf sets itself.
    if (user_unit) writer.setMinimumPDFVersion("1.6");
    // The images are written as they are; only the small page content streams get Flate.
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(true);
    writer.setDeterministicID(true);
    writer.write();
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const PageFailure& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("cannot write PDF: ") + e.what();
  }
  if (!pipe.ok()) return "cannot write the PDF document";
  return {};
}

}  // namespace abic::imageio
