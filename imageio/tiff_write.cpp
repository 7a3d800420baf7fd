// TIFF writer through libtiff: bi-level images as CCITT Group 4 in one strip, min-is-white (a set
// bit is black, as in ABIC data), coded by the Group 4 encoder (g4/) as the rows come and given
// to libtiff as the raw strip; 4-bit grey images min-is-black with Deflate through libtiff. libtiff
// writes into memory, since it seeks back to link the directory, and the finished file goes to
// the sink.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "../g4/encoder.h"
#include "byte_io.h"
#include "format_libraries.h"
#include "image.h"
#include "tiff.h"

namespace abic::imageio {

namespace libs {
// Declared in libs first, because the definition further down uses the qualified name
// libs::TiffWriter and needs an earlier declaration.
struct TiffWriter;
}  // namespace libs

namespace {

// The growing buffer behind libtiff's client callbacks. The same object is the error handler's
// user pointer, so a failed allocation and libtiff's message end up together, where failure()
// reads them.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;
  bool out_of_memory = false;
  std::string message;
};

tmsize_t mem_read(thandle_t h, void* buffer, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (size <= 0 || f->pos >= f->bytes.size()) return 0;
  const size_t take = std::min<uint64_t>(static_cast<uint64_t>(size), f->bytes.size() - f->pos);
  std::memcpy(buffer, f->bytes.data() + f->pos, take);
  f->pos += take;
  return static_cast<tmsize_t>(take);
}

// Overwrites in place or extends: with 10 bytes held and pos at 8, a write of 4 gives end 12,
// grows the vector to 12 and leaves pos there. If a seek went past the end, resize fills the gap
// with zeros.
tmsize_t mem_write(thandle_t h, void* buffer, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (size <= 0) return 0;
  const uint64_t end = f->pos + static_cast<uint64_t>(size);
  // An exception must not travel through libtiff's C frames, so a failed growth becomes a flag and
  // -1, with bytes and pos left as they were.
  try {
    if (end > f->bytes.size()) f->bytes.resize(static_cast<size_t>(end));
  } catch (const std::bad_alloc&) {
    f->out_of_memory = true;
    return -1;
  }
  std::memcpy(f->bytes.data() + f->pos, buffer, static_cast<size_t>(size));
  f->pos = end;
  return size;
}

// SEEK_SET keeps base at 0. toff_t is unsigned, so a negative offset works by wraparound: -4 from
// position 10 gives 6.
toff_t mem_seek(thandle_t h, toff_t offset, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = f->pos;
  if (whence == SEEK_END) base = f->bytes.size();
  f->pos = base + offset;
  return f->pos;
}

// Releases nothing, since finish() still needs the bytes after TIFFClose.
int mem_close(thandle_t) {
  return 0;
}

toff_t mem_size(thandle_t h) {
  return static_cast<MemoryFile*>(h)->bytes.size();
}

// Zero means no mapping is offered, so libtiff reads through the read and seek callbacks.
int mem_map(thandle_t, void**, toff_t*) {
  return 0;
}

void mem_unmap(thandle_t, void*, toff_t) {}

// Keeps the first message alone, cut to 299 characters and with line breaks turned into spaces so
// that it fits a one-line error. Returning 1 stops libtiff from also calling its global handler.
int on_write_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* f = static_cast<MemoryFile*>(user);
  if (f->message.empty()) {
    char text[300];
    std::vsnprintf(text, sizeof text, format, args);
    f->message = (module != nullptr && *module != '\0' ? std::string(module) + ": " : "") + text;
    for (char& c : f->message) {
      if (c == '\n' || c == '\r') c = ' ';
    }
  }
  return 1;
}

int on_write_warning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

bool write_fields(TIFF* tif, const ImageView& image) {
  const bool bilevel = image.header.kind == PixelKind::bilevel;
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.header.width)) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.header.height)) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 4) &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                         bilevel ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION,
                         bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_ADOBE_DEFLATE);
  if (!ok) return false;
  // The bi-level image must be one strip, because finish() writes a single raw strip with index 0.
  // For grey, libtiff picks the size from the fields set above, so this has to come after them.
  const uint32_t rows_per_strip =
      bilevel ? static_cast<uint32_t>(image.header.height) : TIFFDefaultStripSize(tif, 0);
  if (!TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip)) return false;
  // An unknown resolution leaves the tags out. With RESUNIT_NONE, x and y give only the pixel's
  // aspect ratio.
  if (image.resolution.known()) {
    const uint16_t unit = image.resolution.unit == Resolution::Unit::inch ? RESUNIT_INCH
                          : image.resolution.unit == Resolution::Unit::centimetre
                              ? RESUNIT_CENTIMETER
                              : RESUNIT_NONE;
    ok = TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(image.resolution.x)) &&
         TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(image.resolution.y)) &&
         TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, unit);
  }
  return ok;
}

}  // namespace

// Serves one image: begin() once, put() for each row in order, then finish() once. Each returns an
// empty string on success, or else the error text.
struct libs::TiffWriter final : TiffRows {
  // Closes a file that finish() did not reach. TIFFClose may still write through the callbacks,
  // which works because members are destroyed only after this body.
  ~TiffWriter() override {
    if (tif != nullptr) TIFFClose(tif);
  }
  std::string begin(const ImageView& shape) override;
  std::string put(const uint8_t* row) override;
  std::string finish(ByteSink& sink) override;
  std::string failure() const;

  // libtiff holds this member's address from begin() on, so the writer must not move while tif is
  // open.
  MemoryFile file;
  TIFF* tif = nullptr;
  ImageView shape;
  std::vector<uint8_t> row;
  size_t row_bytes = 0;
  uint8_t last_mask = 0xFF;
  bool invert = false;
  // The row index for TIFFWriteScanline; on the Group 4 path it is only counted.
  uint32_t next_row = 0;
  bool g4 = false;  // bi-level: the rows go to the encoder
  g4::Encoder encoder;
};

std::unique_ptr<TiffRows> libs::tiff_rows() {
  return std::make_unique<TiffWriter>();
}

// The memory flag comes first, as libtiff's own message would show just a failed write.
std::string libs::TiffWriter::failure() const {
  if (file.out_of_memory) return "out of memory";
  return "cannot write TIFF: " +
         (file.message.empty() ? std::string("libtiff failed") : file.message);
}

std::string libs::TiffWriter::begin(const ImageView& page) {
  TiffWriter& s = *this;
  s.shape = page;
  const bool bilevel = page.header.kind == PixelKind::bilevel;
  // Widened to 64 bits before multiplying. A bi-level width of 10 gives 10 bits, 2 bytes, rest 2
  // and mask 0xC0; a grey width of 3 gives 12 bits, 2 bytes, rest 4 and mask 0xF0.
  const uint64_t bits = static_cast<uint64_t>(page.header.width) * (bilevel ? 1 : 4);
  s.row_bytes = static_cast<size_t>((bits + 7) / 8);
  const int rest = static_cast<int>(bits % 8);
  s.last_mask = rest == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - rest));
  // The file is min-is-white, so bi-level rows whose zero bits are black must be complemented.
  // Grey rows are never inverted.
  s.invert = bilevel && page.zero_is_black;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return "out of memory";
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_write_error, &s.file);
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_write_warning, &s.file);
  s.tif = TIFFClientOpenExt("output", "w", &s.file, mem_read, mem_write, mem_seek, mem_close,
                            mem_size, mem_map, mem_unmap, options);
  // libtiff has taken over the settings during the open, so the options can go whether or not it
  // succeeded.
  TIFFOpenOptionsFree(options);
  if (s.tif == nullptr) return "cannot write TIFF: " + s.file.message;
  if (!write_fields(s.tif, page)) return failure();
  if (bilevel) {
    try {
      s.encoder.begin(page.header.width);
    } catch (const std::bad_alloc&) {
      return "out of memory";
    }
    s.g4 = true;
  }
  return {};
}

std::string libs::TiffWriter::put(const uint8_t* in) {
  TiffWriter& s = *this;
  if (s.g4) {
    try {
      s.encoder.put(in, s.invert);
    } catch (const std::bad_alloc&) {
      return "out of memory";
    }
    ++s.next_row;
    return {};
  }
  const size_t n = s.row_bytes;
  // Made with the first row: a begun writer holds no memory of the image's size before then.
  s.row.resize(n);
  if (s.invert) {
    for (size_t i = 0; i < n; ++i) s.row[i] = static_cast<uint8_t>(~in[i]);
  } else {
    std::memcpy(s.row.data(), in, n);
  }
  // Clears the padding after the last pixel, so that stray bits in the caller's row do not reach
  // the file. Indexing n - 1 relies on a width of at least 1.
  s.row[n - 1] &= s.last_mask;
  if (TIFFWriteScanline(s.tif, s.row.data(), s.next_row++, 0) < 0) return failure();
  return {};
}

std::string libs::TiffWriter::finish(ByteSink& sink) {
  TiffWriter& s = *this;
  if (s.g4) {
    std::vector<uint8_t> strip;
    try {
      strip = s.encoder.finish();
    } catch (const std::bad_alloc&) {
      return "out of memory";
    }
    // Raw, because the strip is already Group 4 data; TIFFWriteEncodedStrip would code it a second
    // time.
    if (TIFFWriteRawStrip(s.tif, 0, strip.data(), static_cast<tmsize_t>(strip.size())) < 0) {
      return failure();
    }
  }
  const bool ok = TIFFFlush(s.tif) != 0;
  // TIFFClose returns nothing and may still write, so out_of_memory is tested after it.
  TIFFClose(s.tif);
  // Keeps the destructor from closing the handle twice.
  s.tif = nullptr;
  if (!ok || s.file.out_of_memory) return failure();
  // The sink is first touched here, so a failure reported above leaves it without partial output.
  sink.write(s.file.bytes.data(), s.file.bytes.size());
  return {};
}

}  // namespace abic::imageio
