// abic info: what each file is. An image file the tool reads is described from its header and
// pixels; ABIC data by the size its data proves; a file of another format by its name and the
// size its header gives, a PDF by its pages and their images (through qpdf); anything else by
// what it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <abic/common.h>

#include "../../archive/abic_input.h"
#include "../../archive/manifest.h"
#include "../../decoding/size_search.h"
#include "../../imageio/byte_io.h"
#include "../../imageio/image.h"
#include "../../imageio/output_file.h"
#include "commands.h"
#include "documents.h"
#include "host_codec.h"
#include "json.h"
#include "pdf_writer.h"

namespace abic::tool {

using namespace abic::archive;

using namespace abic::imageio;

namespace {

// What one file is.
struct Facts {
  std::string format;  // "PBM", "PNG", "TIFF", "ABIC", "JPEG", ...; empty when unknown
  int32_t width = 0;   // 0: not known
  int32_t height = 0;
  bool grey = false;
  int levels = 0;  // grey levels of the input (2 for bi-level); 0 for colour or unknown
  bool colour = false;
  std::string two_colours;  // a page of exactly two colours, coded as bi-level: their names
  int pages = 0;
  Resolution resolution;
  int64_t bytes = -1;
  std::string note;   // what it is, when it is neither an image the tool reads nor ABIC data
  std::string error;  // why it could not be described
  // A PDF: its pages as qpdf reads them, or why they could not be listed.
  std::vector<PdfPageFacts> pdf_pages;
  std::string pdf_unlisted;
};

uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}
uint32_t be32(const std::vector<uint8_t>& d, size_t at) {
  return static_cast<uint32_t>(d[at]) << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3];
}

// The pixel size a JPEG's first frame header gives: the marker segments walked from the start
// to the first SOFn (C0 to CF but C4, C8 and CC, which are not frame headers).
bool jpeg_size(const std::vector<uint8_t>& d, int32_t& width, int32_t& height) {
  size_t at = 2;
  while (at + 9 <= d.size() && d[at] == 0xFF) {
    const uint8_t marker = d[at + 1];
    const size_t length = static_cast<size_t>(d[at + 2]) << 8 | d[at + 3];
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      height = d[at + 5] << 8 | d[at + 6];
      width = d[at + 7] << 8 | d[at + 8];
      return width > 0 && height > 0;
    }
    if (length < 2) return false;
    at += 2 + length;
  }
  return false;
}

// Formats the tool does not read, told by a signature that the rest of the header confirms, with
// the pixel size where the header gives it. The format's name, or empty.
std::string foreign_format(const std::vector<uint8_t>& d, int32_t& width, int32_t& height) {
  const auto starts = [&](const char* magic, size_t at = 0) {
    const size_t n = std::strlen(magic);
    return d.size() >= at + n && std::memcmp(d.data() + at, magic, n) == 0;
  };
  if (d.size() >= 4 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) {
    jpeg_size(d, width, height);
    return "JPEG";
  }
  if (starts("GIF87a") || starts("GIF89a")) {
    if (d.size() >= 10) {
      width = d[6] | d[7] << 8;
      height = d[8] | d[9] << 8;
    }
    return "GIF";
  }
  if (starts("%PDF-")) return "PDF";
  if (d.size() >= 26 && starts("BM") && le32(d, 2) == d.size()) {
    const uint32_t header = le32(d, 14);
    if (header == 12) {
      width = d[18] | d[19] << 8;
      height = d[20] | d[21] << 8;
    } else if (header >= 40 && d.size() >= 26) {
      width = static_cast<int32_t>(le32(d, 18));
      const int32_t h = static_cast<int32_t>(le32(d, 22));  // negative: stored top down
      height = h == INT32_MIN ? 0 : h < 0 ? -h : h;
    }
    return "BMP";
  }
  if (d.size() >= 16 && starts("RIFF") && starts("WEBP", 8)) {
    if (starts("VP8X", 12) && d.size() >= 30) {
      width = static_cast<int32_t>((d[24] | d[25] << 8 | d[26] << 16) + 1);
      height = static_cast<int32_t>((d[27] | d[28] << 8 | d[29] << 16) + 1);
    } else if (starts("VP8L", 12) && d.size() >= 25 && d[20] == 0x2F) {
      const uint32_t bits = le32(d, 21);
      width = static_cast<int32_t>((bits & 0x3FFF) + 1);
      height = static_cast<int32_t>(((bits >> 14) & 0x3FFF) + 1);
    } else if (starts("VP8 ", 12) && d.size() >= 30 && d[23] == 0x9D && d[24] == 0x01 &&
               d[25] == 0x2A) {
      width = (d[26] | d[27] << 8) & 0x3FFF;
      height = (d[28] | d[29] << 8) & 0x3FFF;
    }
    return "WebP";
  }
  static const uint8_t jbig2[8] = {0x97, 'J', 'B', '2', 0x0D, 0x0A, 0x1A, 0x0A};
  if (d.size() >= 8 && std::memcmp(d.data(), jbig2, 8) == 0) return "JBIG2";
  static const uint8_t jp2[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  if ((d.size() >= 12 && std::memcmp(d.data(), jp2, 12) == 0) ||
      (d.size() >= 4 && d[0] == 0xFF && d[1] == 0x4F && d[2] == 0xFF && d[3] == 0x51)) {
    return "JPEG 2000";
  }
  if (starts("AT&TFORM") && (starts("DJVU", 12) || starts("DJVM", 12))) return "DjVu";
  if (d.size() >= 12 && starts("ftyp", 4) &&
      (starts("heic", 8) || starts("heix", 8) || starts("mif1", 8) || starts("avif", 8))) {
    return starts("avif", 8) ? "AVIF" : "HEIF";
  }
  if (starts("PK\x03\x04") || starts("PK\x05\x06")) return "ZIP";
  if (d.size() >= 3 && d[0] == 0x1F && d[1] == 0x8B && d[2] == 0x08) return "gzip";
  if (starts("BZh") && d.size() >= 4 && d[3] >= '1' && d[3] <= '9') return "bzip2";
  if (starts("\xFD"
             "7zXZ") &&
      d.size() >= 6 && d[5] == 0)
    return "xz";
  if (starts("7z\xBC\xAF\x27\x1C")) return "7-Zip";
  if (starts("%!PS")) return "PostScript";
  return {};
}

// A JBIG (JBIG1, as jbigkit writes it) bi-level image header: 20 bytes whose every field is in
// range. Its signature is weak, so it is tried only for data that no ABIC size fits.
bool jbig_header(const std::vector<uint8_t>& d, int32_t& width, int32_t& height) {
  if (d.size() < 20) return false;
  const uint8_t dl = d[0], layers = d[1], planes = d[2];
  const uint32_t xd = be32(d, 4), yd = be32(d, 8), l0 = be32(d, 12);
  if (dl > layers || layers > 31 || planes == 0 || d[3] != 0 || xd == 0 || yd == 0 || l0 == 0 ||
      d[16] > 127 || d[17] != 0 || (d[18] & 0xF0) != 0 || (d[19] & 0x80) != 0) {
    return false;
  }
  width = xd > INT32_MAX ? 0 : static_cast<int32_t>(xd);
  // A height of 0xFFFFFFFF means "given at the end" (VLENGTH).
  height = yd > INT32_MAX ? 0 : static_cast<int32_t>(yd);
  return true;
}

// Text: no NUL and nothing but printable bytes, blanks and line ends in its first 64 KiB (bytes
// of 0x80 and above count as printable, for UTF-8).
bool looks_like_text(const std::vector<uint8_t>& d) {
  const size_t n = std::min<size_t>(d.size(), 65536);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = d[i];
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') return false;
    if (c == 0x7F) return false;
  }
  return true;
}

std::string dpi_text(const Resolution& r) {
  const std::optional<imageio::Dpi> dpi = input_dpi(r);
  if (!dpi) return {};
  return imageio::format_dpi_value(dpi->x) + " x " + imageio::format_dpi_value(dpi->y) + " dpi";
}

// Reads every image of an image file, for its header, levels and pages.
bool describe_image(const std::vector<uint8_t>& data, Facts& f) {
  ImageFile file;
  file.open(data.data(), data.size());
  std::vector<uint8_t> scratch;
  const RowStorage storage = [&](const ImageHeader&, size_t bytes) {
    scratch.resize(bytes);
    return scratch.data();
  };
  ReadInfo info;
  if (!file.more()) return false;
  if (std::string e = file.next(storage, info); !e.empty()) {
    f.error = e;
    return true;
  }
  f.format = format_name(info.format);
  f.width = info.header.width;
  f.height = info.header.height;
  f.grey = info.header.kind == PixelKind::grey4;
  f.resolution = info.resolution;
  f.colour = info.reduced && info.levels == 0;
  f.levels = info.reduced ? info.levels : f.grey ? 16 : 2;
  if (info.two_colours) {
    f.two_colours = info.colours.names();
    f.levels = 2;
  }
  int total = 1;
  if (std::string e = file.count_all(total); !e.empty()) f.error = e;
  f.pages = total;
  return true;
}

// The note of a format the tool does not read, with the pixel size its header gives.
std::string foreign_note(const std::string& format, int32_t width, int32_t height) {
  std::string note = "a " + format + " file, which abic does not read";
  if (width > 0 && height > 0) {
    note += " (" + std::to_string(width) + " x " + std::to_string(height) + " pixels)";
  }
  return note;
}

// Every file is read by the rule of the files of a batch: a regular file (a FIFO or device is
// refused before it is opened, so that info never waits on one or reads without end), and one
// of less than 2 GiB, told from its size before it is read.
Facts describe(const std::string& file, const std::string& pdf_unavailable) {
  Facts f;
  struct stat st;
  if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    f.note = "a folder";
    return f;
  }
  if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
    f.bytes = 0;
    f.note = "an empty file";
    return f;
  }
  std::vector<uint8_t> data;
  if (std::string e = read_abic_input(file, data, AbicSource::regular); !e.empty()) {
    f.error = e;
    return f;
  }
  f.bytes = static_cast<int64_t>(data.size());
  int32_t width = 0, height = 0;
  if (const std::string other = foreign_format(data, width, height); !other.empty()) {
    f.format = other;
    f.note = foreign_note(other, width, height);
    if (other == "PDF") {
      if (!pdf_unavailable.empty()) {
        f.pdf_unlisted = pdf_unavailable;
      } else if (std::string e = describe_pdf_input(data, f.pdf_pages); !e.empty()) {
        f.error = "a PDF file, but " + e;
      } else {
        f.pages = static_cast<int>(f.pdf_pages.size());
      }
    }
    return f;
  }
  // An image file first: a header that parses and a raster the file holds. ABIC data that reads
  // as one by chance is far less likely than an image file.
  if (!decoding::image_file_kind(data).empty() ||
      (data.size() >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '7')) {
    Facts image = f;
    if (describe_image(data, image) &&
        (image.error.empty() || !decoding::image_file_kind(data).empty())) {
      return image;
    }
  }
  abic_size found{};
  std::string report;
  f.format = "ABIC";
  if (find_proven_size(data, 0, false, found, report).empty()) {
    f.width = found.width;
    f.height = found.height;
    f.grey = found.kind == ABIC_KIND_GREY;
    f.levels = f.grey ? 16 : 2;
  } else if (jbig_header(data, width, height)) {
    f.format = "JBIG";
    f.note = foreign_note("JBIG", width, height);
  } else if (looks_like_text(data)) {
    f.format = "text";
    f.note = "a text file, not ABIC data";
  }
  return f;
}

// True when `file` is a regular file that starts as a PDF does: read by the same rule as
// describe, its first five bytes only.
bool starts_as_pdf(const std::string& file) {
  int fd = -1;
  if (!open_regular_input(file, fd).empty()) return false;
  char head[5] = {};
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  return n == 5 && std::memcmp(head, "%PDF-", 5) == 0;
}

std::string kind_word(const Facts& f) {
  return f.grey ? "grey" : "bi-level";
}

uint64_t raw_bytes_of(const Facts& f) {
  return raw_raster_bytes({f.width, f.height, f.grey ? PixelKind::grey4 : PixelKind::bilevel});
}

// "page 1 (612 x 792 pt): image 1700 x 2200, 1-bit DeviceGray, CCITTFaxDecode, 200 x 200 dpi".
std::string pdf_page_line(size_t index, const PdfPageFacts& page) {
  char size[64];
  std::snprintf(size, sizeof size, "%g x %g pt", std::round(page.width_pt * 100) / 100,
                std::round(page.height_pt * 100) / 100);
  std::string line = "  page " + std::to_string(index + 1) + " (" + size + "): ";
  if (page.images.empty()) return line + "no image";
  for (size_t k = 0; k < page.images.size(); ++k) {
    const PdfImageFacts& i = page.images[k];
    if (k > 0) line += "; ";
    line += "image " + std::to_string(i.width) + " x " + std::to_string(i.height);
    if (i.bits > 0) line += ", " + std::to_string(i.bits) + "-bit";
    if (!i.colour_space.empty()) line += (i.bits > 0 ? " " : ", ") + i.colour_space;
    line += ", " + i.encoding;
    if (i.xdpi > 0 && i.ydpi > 0) {
      char dpi[64];
      std::snprintf(dpi, sizeof dpi, ", %g x %g dpi", std::round(i.xdpi * 100) / 100,
                    std::round(i.ydpi * 100) / 100);
      line += dpi;
    }
  }
  return line;
}

// The pages of a PDF as a JSON array of objects.
std::string pdf_pages_json(const std::vector<PdfPageFacts>& pages) {
  std::string text = "[";
  for (size_t p = 0; p < pages.size(); ++p) {
    JsonObject page;
    page.add("page", static_cast<int64_t>(p + 1))
        .add("width_pt", pages[p].width_pt)
        .add("height_pt", pages[p].height_pt);
    std::string images = "[";
    for (const PdfImageFacts& i : pages[p].images) {
      JsonObject image;
      image.add("width", i.width).add("height", i.height).add("bits", int64_t{i.bits});
      image.add("colour_space", i.colour_space).add("encoding", i.encoding);
      if (i.xdpi > 0 && i.ydpi > 0) {
        image.add("xdpi", i.xdpi).add("ydpi", i.ydpi);
      }
      const std::string line = image.line();
      images += (images.size() > 1 ? ", " : "") + line.substr(0, line.size() - 1);
    }
    page.add_json("images", images + "]");
    const std::string line = page.line();
    text += (p > 0 ? ", " : "") + line.substr(0, line.size() - 1);
  }
  return text + "]";
}

std::string text_line(const std::string& file, const Facts& f) {
  std::string line = input_name(file) + ": ";
  if (!f.note.empty()) {
    line += f.note;
    if (f.format == "PDF" && !f.pdf_unlisted.empty()) {
      line += "; its pages cannot be listed: " + f.pdf_unlisted;
    } else if (f.format == "PDF") {
      line += ", " + std::to_string(f.pages) + (f.pages == 1 ? " page" : " pages");
      for (size_t p = 0; p < f.pdf_pages.size(); ++p)
        line += "\n" + pdf_page_line(p, f.pdf_pages[p]);
    }
    return line;
  }
  if (f.format == "ABIC") {
    if (f.width == 0) {
      return line + "ABIC data? no size fits (cut, damaged or not ABIC data), " +
             std::to_string(f.bytes) + " bytes";
    }
    return line + "ABIC data, " + std::to_string(f.width) + " x " + std::to_string(f.height) + " " +
           kind_word(f) + " (proven by the data), " + std::to_string(f.bytes) + " bytes, ratio " +
           ratio_text(raw_bytes_of(f), f.bytes);
  }
  line += f.format + ", " + std::to_string(f.width) + " x " + std::to_string(f.height) + " ";
  if (!f.two_colours.empty()) {
    line += "of two colours, " + f.two_colours + " (encoded as bi-level, the darker black)";
  } else {
    line += f.colour ? "colour (encoded as grey)" : kind_word(f);
  }
  if (!f.colour && f.two_colours.empty()) {
    line += ", " + std::to_string(f.levels) + " levels";
    if (f.levels > 16) line += " (encoded as 16)";
  }
  line += ", " + std::to_string(f.pages) + (f.pages == 1 ? " image" : " images");
  if (const std::string dpi = dpi_text(f.resolution); !dpi.empty()) line += ", " + dpi;
  return line;
}

JsonObject json_line(const std::string& file, const Facts& f) {
  JsonObject j;
  j.add("file", input_label(file));
  j.add("format", f.format.empty() ? std::string("unknown") : f.format);
  if (f.width > 0) {
    j.add("width", int64_t{f.width})
        .add("height", int64_t{f.height})
        .add("kind", f.colour ? "colour"
                     : f.grey ? "grey"
                              : "bi-level");
    if (f.levels > 0) j.add("levels", int64_t{f.levels});
    if (!f.two_colours.empty()) j.add("two_colours", f.two_colours);
  }
  if (f.pages > 0) j.add("pages", int64_t{f.pages});
  if (const std::optional<imageio::Dpi> dpi = input_dpi(f.resolution)) {
    j.add_json("xdpi", imageio::format_dpi_value(dpi->x))
        .add_json("ydpi", imageio::format_dpi_value(dpi->y));
  }
  if (f.bytes >= 0) j.add("bytes", f.bytes);
  if (f.format == "ABIC" && f.width > 0)
    j.add_json("ratio", ratio_number(raw_bytes_of(f), f.bytes));
  if (f.format == "PDF" && f.pdf_unlisted.empty() && f.error.empty()) {
    j.add_json("pdf_pages", pdf_pages_json(f.pdf_pages));
  }
  const bool bad = !f.error.empty() || (f.format == "ABIC" && f.width == 0);
  j.add("status", bad ? "error" : "ok");
  j.add("message", !f.error.empty() ? f.error
                   : bad            ? "no size fits: cut, damaged or not ABIC data"
                   : f.pdf_unlisted.empty()
                       ? f.note
                       : f.note + "; its pages cannot be listed: " + f.pdf_unlisted);
  return j;
}

}  // namespace

int run_info(const InfoOptions& options) {
  int status = 0;
  // The pages of a PDF are read through qpdf, which only the shared-library build has (as a
  // module): whether it is there is decided before anything is printed.
  std::string pdf_unavailable;
  if (std::any_of(options.files.begin(), options.files.end(), starts_as_pdf)) {
    pdf_unavailable = pdf_listing_unavailable();
  }
  JsonLines json(1);
  for (const std::string& file : options.files) {
    const Facts f = describe(file, pdf_unavailable);
    const bool bad = !f.error.empty() || (f.format == "ABIC" && f.width == 0);
    if (bad) status = 1;
    if (options.json) {
      if (std::string e = json.write(json_line(file, f)); !e.empty()) {
        std::fprintf(stderr, "abic: %s\n", e.c_str());
        return 1;
      }
      if (!f.error.empty()) {
        std::fprintf(stderr, "abic: %s: %s\n", input_name(file).c_str(), f.error.c_str());
      }
      continue;
    }
    if (!f.error.empty()) {
      std::fprintf(stderr, "abic: %s: %s\n", input_name(file).c_str(), f.error.c_str());
      continue;
    }
    std::printf("%s\n", text_line(file, f).c_str());
  }
  return status;
}

}  // namespace abic::tool
