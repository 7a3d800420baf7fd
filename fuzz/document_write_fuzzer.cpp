// The document writers from coded pages: up to four pages of any shape the input gives (bi-level
// or grey, zero-is-black, resolutions from tiny to the maximum, Group 4 or JBIG2 pages), written
// as a PDF (JBIG2 or Group 4 images, PDF/A or not) and as a multi-page TIFF, each read back and
// checked pixel for pixel: the TIFF through the tool's TIFF reader, the PDF through qpdf, its
// images' data decoded by jbig2dec's library (JBIG2), libtiff (Group 4) and zlib with the PNG
// predictors undone (grey). A refusal must be one line, and only a page box no PDF page holds.
#define POINTERHOLDER_TRANSITION 4
#include <zlib.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "imageio/coded_page.h"
#include "imageio/image.h"
#include "imageio/page_recode.h"
#include "imageio/pdf_write.h"

// Last: jbig2.h defines `inline` away for C compilers that lack it.
#include <jbig2.h>
#undef inline

namespace {

namespace io = abic::imageio;

struct Source {
  io::PageShape shape;
  std::vector<uint8_t> rows;  // coded_row_bytes a row, as given to the coder
  // 1 black, 0 white (bi-level); 0 black to 15 white (grey).
  int pixel(int32_t x, int32_t y) const {
    const uint8_t* row = rows.data() + static_cast<size_t>(y) * io::coded_row_bytes(shape);
    if (shape.kind == io::PageKind::bilevel) {
      const int bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
      return shape.zero_is_black ? 1 - bit : bit;
    }
    return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
  }
};

// Rows of bi-level pixels as the coded layout holds them (1 black) from PDF image data: JBIG2
// through jbig2dec, Group 4 through libtiff (imageio's reader of coded pages).
std::vector<uint8_t> jbig2_rows(const std::vector<uint8_t>& data, const io::PageShape& shape) {
  Jbig2Ctx* ctx = jbig2_ctx_new(nullptr, JBIG2_OPTIONS_EMBEDDED, nullptr, nullptr, nullptr);
  FUZZ_CHECK(ctx != nullptr, "no jbig2dec context");
  FUZZ_CHECK(jbig2_data_in(ctx, data.data(), data.size()) >= 0, "jbig2dec refuses the stream");
  jbig2_complete_page(ctx);
  Jbig2Image* image = jbig2_page_out(ctx);
  FUZZ_CHECK(image != nullptr, "jbig2dec gives no page");
  FUZZ_CHECK(image->width == static_cast<uint32_t>(shape.width) &&
                 image->height == static_cast<uint32_t>(shape.height),
             "jbig2dec gives %u x %u", image->width, image->height);
  const size_t n = io::coded_row_bytes(shape);
  std::vector<uint8_t> rows(n * shape.height);
  for (int32_t y = 0; y < shape.height; ++y) {
    std::memcpy(rows.data() + y * n, image->data + static_cast<size_t>(y) * image->stride, n);
  }
  jbig2_release_page(ctx, image);
  jbig2_ctx_free(ctx);
  return rows;
}

std::vector<uint8_t> group4_rows(const std::vector<uint8_t>& data, const io::PageShape& shape) {
  io::CodedPage page;
  page.shape = shape;
  page.data = data;
  std::vector<uint8_t> rows;
  const size_t n = io::coded_row_bytes(shape);
  const std::string e = io::read_coded_rows(page, [&](const uint8_t* row) {
    rows.insert(rows.end(), row, row + n);
    return std::string();
  });
  FUZZ_CHECK(e.empty(), "the PDF's Group 4 data does not decode: %s", e.c_str());
  return rows;
}

// Grey rows from Flate data with PNG predictors (one filter byte a row, one byte a unit).
std::vector<uint8_t> predicted_rows(const std::vector<uint8_t>& data, const io::PageShape& shape) {
  const size_t n = io::coded_row_bytes(shape);
  std::vector<uint8_t> filtered((n + 1) * shape.height);
  uLongf size = filtered.size();
  FUZZ_CHECK(uncompress(filtered.data(), &size, data.data(), data.size()) == Z_OK &&
                 size == filtered.size(),
             "the grey image's Flate data does not hold its rows");
  std::vector<uint8_t> rows(n * shape.height);
  for (int32_t y = 0; y < shape.height; ++y) {
    const uint8_t* in = filtered.data() + y * (n + 1);
    uint8_t* out = rows.data() + y * n;
    const uint8_t* up = y > 0 ? out - n : nullptr;
    for (size_t i = 0; i < n; ++i) {
      const int a = i > 0 ? out[i - 1] : 0;
      const int b = up ? up[i] : 0;
      const int c = up && i > 0 ? up[i - 1] : 0;
      int p = 0;
      switch (in[0]) {
        case 0:
          p = 0;
          break;
        case 1:
          p = a;
          break;
        case 2:
          p = b;
          break;
        case 3:
          p = (a + b) / 2;
          break;
        case 4: {
          const int q = a + b - c, pa = std::abs(q - a), pb = std::abs(q - b), pc = std::abs(q - c);
          p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          FUZZ_CHECK(false, "PNG filter type %d", in[0]);
      }
      out[i] = static_cast<uint8_t>(in[i + 1] + p);
    }
  }
  return rows;
}

void check_rows(const Source& s, const std::vector<uint8_t>& rows, const char* what) {
  const size_t n = io::coded_row_bytes(s.shape);
  for (int32_t y = 0; y < s.shape.height; ++y) {
    for (int32_t x = 0; x < s.shape.width; ++x) {
      const uint8_t* row = rows.data() + y * n;
      const int got = s.shape.kind == io::PageKind::bilevel ? (row[x >> 3] >> (7 - (x & 7))) & 1
                      : (x & 1)                             ? row[x >> 1] & 0x0F
                                                            : row[x >> 1] >> 4;
      FUZZ_CHECK(got == s.pixel(x, y), "%s: pixel %d,%d", what, x, y);
    }
  }
}

void check_pdf(const std::vector<uint8_t>& pdf_bytes, const std::vector<Source>& sources) {
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.processMemoryFile("document", reinterpret_cast<const char*>(pdf_bytes.data()),
                        pdf_bytes.size());
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
  FUZZ_CHECK(pages.size() == sources.size(), "the PDF has %zu pages", pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    const Source& s = sources[i];
    QPDFObjectHandle image =
        pages[i].getObjectHandle().getKey("/Resources").getKey("/XObject").getKey("/Im0");
    QPDFObjectHandle dict = image.getDict();
    FUZZ_CHECK(dict.getKey("/Width").getIntValue() == s.shape.width &&
                   dict.getKey("/Height").getIntValue() == s.shape.height,
               "page %zu's image is not the page's size", i + 1);
    auto raw = image.getRawStreamData();
    const std::vector<uint8_t> data(raw->getBuffer(), raw->getBuffer() + raw->getSize());
    const std::string filter = dict.getKey("/Filter").getName();
    std::vector<uint8_t> rows;
    if (filter == "/JBIG2Decode") {
      rows = jbig2_rows(data, s.shape);
    } else if (filter == "/CCITTFaxDecode") {
      rows = group4_rows(data, s.shape);
    } else {
      FUZZ_CHECK(filter == "/FlateDecode", "filter %s", filter.c_str());
      rows = predicted_rows(data, s.shape);
    }
    // The rows as coded hold black as 1, whatever the source's zero_is_black.
    check_rows(s, rows, ("PDF page " + std::to_string(i + 1)).c_str());
    QPDFObjectHandle box = pages[i].getObjectHandle().getKey("/MediaBox");
    for (int k : {2, 3}) {
      const double side = box.getArrayItem(k).getNumericValue();
      FUZZ_CHECK(side >= 3 && side <= 14400, "page %zu's box side %f", i + 1, side);
    }
  }
}

void check_tiff(const std::vector<uint8_t>& tiff, const std::vector<Source>& sources) {
  io::ImageFile file;
  file.open(tiff.data(), tiff.size());
  for (const Source& s : sources) {
    FUZZ_CHECK(file.more(), "the TIFF has too few pages");
    std::vector<uint8_t> rows;
    io::ReadInfo info;
    // A grey page is read as grey: the reader would make a page of two levels bi-level, as it
    // does for an image to encode, and that is the reader's choice, not what the writer wrote.
    io::KindChoice as_grey;
    as_grey.mode = io::KindChoice::Mode::grey;
    io::ReadLimits limits;
    if (s.shape.kind == io::PageKind::grey4) limits.kind = &as_grey;
    const std::string e = file.next(
        [&](const io::ImageHeader&, size_t bytes) {
          rows.assign(bytes, 0);
          return rows.data();
        },
        info, limits);
    FUZZ_CHECK(e.empty(), "the TIFF page does not read: %s", e.c_str());
    FUZZ_CHECK(info.header.width == s.shape.width && info.header.height == s.shape.height,
               "the TIFF page is %d x %d", info.header.width, info.header.height);
    FUZZ_CHECK(info.header.kind == s.shape.kind, "the TIFF page's kind differs");
    const size_t pitch = static_cast<size_t>(io::row_pitch(info.header));
    for (int32_t y = 0; y < s.shape.height; ++y) {
      const uint8_t* row = rows.data() + y * pitch;
      for (int32_t x = 0; x < s.shape.width; ++x) {
        int got = 0;
        if (info.header.kind == io::PageKind::bilevel) {
          got = (row[x >> 3] >> (7 - (x & 7))) & 1;
          if (info.zero_is_black) got = 1 - got;
        } else {
          got = (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
        }
        FUZZ_CHECK(got == s.pixel(x, y),
                   "TIFF: pixel %d,%d of a %s page is %d, not %d (read as %s, zero is black: %d)",
                   x, y, s.shape.kind == io::PageKind::grey4 ? "grey" : "bi-level", got,
                   s.pixel(x, y), info.header.kind == io::PageKind::grey4 ? "grey" : "bi-level",
                   info.zero_is_black ? 1 : 0);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  abic::fuzz::Input in(data, size);
  const uint32_t flags = in.byte();
  const size_t count = 1 + (flags & 3);
  const io::PdfImages images = (flags & 4) ? io::PdfImages::g4 : io::PdfImages::jbig2;
  const bool pdfa = (flags & 8) != 0;
  // Resolutions from the very small (tiny boxes, scaled up) to the largest (pages below the
  // minimum) and very long pages (user units), kept small in pixels.
  static const double kDpi[8] = {0.5, 1, 10, 72, 196, 204, 600, io::kMaxDpi};
  std::vector<Source> sources(count);
  std::vector<io::CodedPage> pages(count);
  std::vector<io::BilevelCoding> codings(count);
  for (Source& s : sources) {
    const uint32_t shape = in.byte();
    s.shape.kind = (shape & 1) ? io::PageKind::grey4 : io::PageKind::bilevel;
    s.shape.zero_is_black = (shape & 2) != 0;
    s.shape.dpi = {kDpi[(shape >> 2) & 7], kDpi[(shape >> 5) & 7]};
    s.shape.width = static_cast<int32_t>(1 + in.byte() % 200);
    s.shape.height = static_cast<int32_t>(1 + in.u16() % 600);
  }
  for (size_t i = 0; i < count; ++i) {
    codings[i] = (in.byte() & 1) ? io::BilevelCoding::jbig2 : io::BilevelCoding::group4;
  }
  // The pixels: the rest of the input over and over (all white when there is none).
  const uint8_t* rest = in.rest();
  const size_t rest_size = in.rest_size();
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    Source& s = sources[i];
    s.rows.resize(io::coded_row_bytes(s.shape) * s.shape.height);
    for (uint8_t& b : s.rows) b = rest_size == 0 ? 0 : rest[at++ % rest_size];
    const std::string e =
        io::code_page(s.shape, s.rows.data(), io::coded_row_bytes(s.shape), pages[i], codings[i]);
    FUZZ_CHECK(e.empty(), "the page does not code: %s", e.c_str());
  }

  io::PdfOptions options;
  options.images = images;
  options.pdfa = pdfa;
  options.date = (flags & 16) ? std::optional<int64_t>(1700000000) : std::nullopt;
  std::vector<uint8_t> pdf;
  const std::string e = io::write_pdf(pages, options, [&](const uint8_t* p, size_t n) {
    pdf.insert(pdf.end(), p, p + n);
    return true;
  });
  if (e.empty()) {
    check_pdf(pdf, sources);
  } else {
    FUZZ_CHECK(e.find('\n') == std::string::npos, "a reason of more than one line");
    FUZZ_CHECK(e.find("cannot be a PDF page") != std::string::npos, "refused: %s", e.c_str());
  }

  // TIFF takes Group 4 pages only: JBIG2 pages are refused, the others written and read back.
  bool all_group4 = true;
  for (const io::CodedPage& p : pages) {
    all_group4 = all_group4 &&
                 (p.shape.kind == io::PageKind::grey4 || p.coding == io::BilevelCoding::group4);
  }
  std::vector<uint8_t> tiff;
  const std::string t = io::write_tiff_document(pages, [&](const uint8_t* p, size_t n) {
    tiff.insert(tiff.end(), p, p + n);
    return true;
  });
  FUZZ_CHECK(t.empty() == all_group4, "TIFF: %s", t.c_str());
  if (t.empty()) check_tiff(tiff, sources);
  return 0;
}
