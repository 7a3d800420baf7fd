// PDF files read through qpdf, for what they hold (see pdf_read.h).
// qpdf 11: its PointerHolder is std::shared_ptr, with no transition warnings.
#define POINTERHOLDER_TRANSITION 4
#include "pdf_read.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cmath>
#include <exception>
#include <new>

namespace abic::imageio {

namespace {

// Reads a PDF held in memory through qpdf and reduces each page to plain numbers and names.
// describe_pdf walks the pages in order and passes the entries of each image's dictionary to the
// small helpers, which answer 0, an empty string or "none" for an entry that is absent or of
// another type, so such an image is still listed. An exception ends the walk, empties the list and
// becomes the returned sentence.
int64_t whole(QPDFObjectHandle o) {
  return o.isInteger() ? o.getIntValue() : 0;
}

std::string name_of(QPDFObjectHandle o) {
  if (o.isName()) {
    const std::string n = o.getName();
    // qpdf gives names with their slash: "/DeviceGray" becomes "DeviceGray".
    return n.size() > 1 ? n.substr(1) : n;
  }
  // A colour space such as [/ICCBased 5 0 R] or [/Indexed /DeviceRGB 1 <...>] is named by its
  // family.
  if (o.isArray() && o.getArrayNItems() > 0 && o.getArrayItem(0).isName()) {
    // Goes one level deep at most, as the item is known to be a name.
    return name_of(o.getArrayItem(0));
  }
  return {};
}

std::string filters_of(QPDFObjectHandle filter) {
  if (filter.isName()) return name_of(filter);
  std::string text;
  if (filter.isArray()) {
    for (int i = 0; i < filter.getArrayNItems(); ++i) {
      const std::string one = name_of(filter.getArrayItem(i));
      // Items that are not names are passed over; [/FlateDecode /DCTDecode] gives
      // "FlateDecode+DCTDecode".
      if (one.empty()) continue;
      text += (text.empty() ? "" : "+") + one;
    }
  }
  return text.empty() ? "none" : text;
}

}  // namespace

std::string describe_pdf(const uint8_t* data, size_t size, std::vector<PdfPageFacts>& pages) {
  pages.clear();
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // qpdf reads from the caller's buffer, which must stay valid while `pdf` lives. The
    // description "PDF" starts its error messages, so it must agree with the prefix cut off below.
    pdf.processMemoryFile("PDF", reinterpret_cast<const char*>(data), size);
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
      PdfPageFacts facts;
      QPDFObjectHandle box = page.getMediaBox();
      if (box.isRectangle()) {
        const QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
        // The corners may come in either order. Without a rectangle both sides stay 0, and the
        // images get no resolution.
        facts.width_pt = std::fabs(r.urx - r.llx);
        facts.height_pt = std::fabs(r.ury - r.lly);
      }
      for (auto& [name, image] : page.getImages()) {
        QPDFObjectHandle dict = image.getDict();
        PdfImageFacts i;
        i.width = whole(dict.getKey("/Width"));
        i.height = whole(dict.getKey("/Height"));
        // The type is tested first because the key is optional; a mask has 1 bit whatever
        // /BitsPerComponent says.
        const bool mask =
            dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
        i.bits = mask ? 1 : static_cast<int>(whole(dict.getKey("/BitsPerComponent")));
        i.colour_space = name_of(dict.getKey("/ColorSpace"));
        i.encoding = filters_of(dict.getKey("/Filter"));
        // Guards the divisions: 2550 pixels over 612 points give 2550 x 72 / 612 = 300 dpi.
        if (facts.width_pt > 0 && facts.height_pt > 0) {
          i.xdpi = static_cast<double>(i.width) * 72.0 / facts.width_pt;
          i.ydpi = static_cast<double>(i.height) * 72.0 / facts.height_pt;
        }
        facts.images.push_back(std::move(i));
      }
      pages.push_back(std::move(facts));
    }
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, which would otherwise take it; pages already
    // listed are dropped, so a failure leaves no partial list.
    pages.clear();
    return "out of memory for the PDF's objects";
  } catch (const std::exception& e) {
    pages.clear();
    std::string why = e.what();
    // qpdf names the file it was given ("PDF") first; the caller names the real one.
    if (why.rfind("PDF: ", 0) == 0) why = why.substr(5);
    return "it cannot be read as PDF: " + why;
  }
  return {};
}

}  // namespace abic::imageio
