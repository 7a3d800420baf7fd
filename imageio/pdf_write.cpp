// PDF writer through qpdf's object model and writer.
#define POINTERHOLDER_TRANSITION 4
#include "pdf_write.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <new>

// The project version, given by the build so that these writers need no header of the codec.
#ifndef ABIC_IMAGEIO_VERSION
#error "ABIC_IMAGEIO_VERSION must be defined by the build"
#endif

namespace abic::imageio {

namespace {

// The end of the year 9999, the last a PDF date can name.
constexpr int64_t kLastDate = 253402300799;

// qpdf's output handed to the caller's output; the first failure is kept and stops the rest.
class OutputPipeline : public Pipeline {
 public:
  // `output` is kept by reference, so it must outlive the pipeline. The null next stage makes this
  // the end of qpdf's chain.
  explicit OutputPipeline(const DocumentOutput& output)
      : Pipeline("abic document", nullptr), output_(output) {}
  void write(unsigned char const* data, size_t len) override {
    // A failure is not thrown: qpdf runs on with the remaining bytes dropped, and write_pdf() asks
    // ok() afterwards.
    if (ok_ && len > 0) ok_ = output_(data, len);
  }
  void finish() override {}
  bool ok() const { return ok_; }

 private:
  const DocumentOutput& output_;
  bool ok_ = true;
};

// Converts pixels to PDF points, 72 to the inch, with up to 4 decimals: 1728 pixels at 204 dpi
// give 609.8824, and 2480 at 300 dpi give 595.2.
std::string points(int32_t pixels, double dpi) {
  return QUtil::double_to_string(pixels * 72.0 / dpi, 4, true);
}

QPDFObjectHandle name(const char* text) {
  return QPDFObjectHandle::newName(text);
}

// The dictionary only describes the bytes and nothing is coded here, so page.data must already be
// Group 4 data for a bi-level page, or Flate data of 4-bit samples for a grey one.
QPDFObjectHandle image_stream(QPDF& pdf, const CodedPage& page) {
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
  // Stays null for grey pages, which in PDF equals an absent entry: Flate without a predictor.
  QPDFObjectHandle parms = QPDFObjectHandle::newNull();
  if (bilevel) {
    // Group 4 (K < 0); BlackIs1 false, the default: a coded black pixel gives 0, DeviceGray black.
    parms = QPDFObjectHandle::newDictionary();
    parms.replaceKey("/K", QPDFObjectHandle::newInteger(-1));
    // Needed because a PDF reader assumes 1728 columns when the entry is absent.
    parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(s.width));
    parms.replaceKey("/Rows", QPDFObjectHandle::newInteger(s.height));
  }
  // The page's bytes are lent to qpdf, not copied: they outlive the write.
  auto data =
      std::make_shared<Buffer>(const_cast<unsigned char*>(page.data.data()), page.data.size());
  image.replaceStreamData(data, name(bilevel ? "/CCITTFaxDecode" : "/FlateDecode"), parms);
  return image;
}

void add_page(QPDF& pdf, QPDFPageDocumentHelper& pages, const CodedPage& page) {
  const PageShape& s = page.shape;
  // The same rounded strings go into the page box and the image matrix, so rounding cannot leave a
  // gap between image and page edge.
  const std::string w = points(s.width, s.dpi.x);
  const std::string h = points(s.height, s.dpi.y);
  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  // Must match the name drawn in the content stream below. Each page has its own resources, so the
  // name can repeat from page to page.
  xobjects.replaceKey("/Im0", image_stream(pdf, page));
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
  dict.replaceKey("/Resources", resources);
  // PDF draws an image into a unit square; the matrix stretches that square to w by h points, and
  // q and Q keep the change local.
  dict.replaceKey("/Contents", pdf.newStream("q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q\n"));
  pages.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(dict)), false);
}

// The time is UTC, as the closing Z says: 0 gives D:19700101000000Z. The four-digit year relies on
// the range check in write_pdf().
std::string pdf_date(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "D:%04d%02d%02d%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

void set_info(QPDF& pdf, const PdfOptions& options) {
  QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
  const std::string producer =
      options.producer.empty() ? std::string("abic ") + ABIC_IMAGEIO_VERSION : options.producer;
  info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString(producer));
  if (options.date) {
    const std::string date = pdf_date(*options.date);
    info.replaceKey("/CreationDate", QPDFObjectHandle::newString(date));
    info.replaceKey("/ModDate", QPDFObjectHandle::newString(date));
  }
  pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));
}

}  // namespace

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
                      const DocumentOutput& output) {
  // These checks come before anything is built, so refused pages or options send nothing to
  // `output`.
  if (pages.empty()) return "a document needs at least one page";
  for (const CodedPage& page : pages) {
    if (std::string e = check_page_shape(page.shape); !e.empty()) return e;
    if (page.data.empty()) return "a page has no coded data";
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
    for (const CodedPage& page : pages) add_page(pdf, helper, page);
    set_info(pdf, options);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&pipe);
    writer.setObjectStreamMode(qpdf_o_generate);
    // The images are written as they are; only the small page content streams get Flate.
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(true);
    // Must be set before write(). Otherwise qpdf mixes the current time into the /ID, and equal
    // input would give different bytes.
    writer.setDeterministicID(true);
    writer.write();
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, whose handler would build a longer message
    // while memory is short.
    return "out of memory";
  } catch (const std::exception& e) {
    return std::string("cannot write PDF: ") + e.what();
  }
  // A failed output raised no exception, so qpdf finished as if all was written; this test is what
  // reports it.
  if (!pipe.ok()) return "cannot write the PDF document";
  return {};
}

}  // namespace abic::imageio
