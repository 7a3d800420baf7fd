// TIFF writer through libtiff: bi-level images as CCITT Group 4 in one strip, min-is-white (a set
// bit is black, as in ABIC data); 4-bit grey images min-is-black with Deflate. libtiff writes into
// memory, since it seeks back to link the directory, and the finished file goes to the sink.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "image.h"
#include "io.h"
#include "tiff.h"

namespace abic::tool {

namespace {

// The in-memory file that libtiff's callbacks read, write and seek; write_tiff owns it and passes
// its address both as the client handle and as the error handlers' user data. `pos` may lie past
// the end of `bytes`, as after a seek on a real file. `message` keeps the first error, and
// `out_of_memory` marks a failed growth.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;
  bool out_of_memory = false;
  std::string message;
};

// Gives at most what is left, and 0 at or past the end: with 10 bytes held and `pos` at 8, a
// request for 4 copies 2.
tmsize_t mem_read(thandle_t h, void* buffer, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (size <= 0 || f->pos >= f->bytes.size()) return 0;
  const size_t take = std::min<uint64_t>(static_cast<uint64_t>(size), f->bytes.size() - f->pos);
  std::memcpy(buffer, f->bytes.data() + f->pos, take);
  f->pos += take;
  return static_cast<tmsize_t>(take);
}

tmsize_t mem_write(thandle_t h, void* buffer, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (size <= 0) return 0;
  const uint64_t end = f->pos + static_cast<uint64_t>(size);
  try {
    // Grows only when the write passes the end, so going back to patch an offset overwrites in
    // place. After a seek past the end, resize fills the gap with zeros.
    if (end > f->bytes.size()) f->bytes.resize(static_cast<size_t>(end));
  } catch (const std::bad_alloc&) {
    // An exception must not pass through libtiff's C code, so the failure is kept as a flag for
    // write_tiff, and -1 makes the write fail.
    f->out_of_memory = true;
    return -1;
  }
  std::memcpy(f->bytes.data() + f->pos, buffer, static_cast<size_t>(size));
  f->pos = end;
  return size;
}

toff_t mem_seek(thandle_t h, toff_t offset, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = f->pos;
  if (whence == SEEK_END) base = f->bytes.size();
  // toff_t is unsigned, so a negative offset arrives as a huge value and the sum wraps to the
  // right place: from 100, an offset of -8 gives 92.
  f->pos = base + offset;
  return f->pos;
}

// Nothing to release: write_tiff still needs the bytes after TIFFClose.
int mem_close(thandle_t) {
  return 0;
}

toff_t mem_size(thandle_t h) {
  return static_cast<MemoryFile*>(h)->bytes.size();
}

// 0 says that mapping is not available, so libtiff goes through mem_read.
int mem_map(thandle_t, void**, toff_t*) {
  return 0;
}

void mem_unmap(thandle_t, void*, toff_t) {}

int on_write_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* f = static_cast<MemoryFile*>(user);
  // Only the first error is kept, since later ones tend to follow from it.
  if (f->message.empty()) {
    char text[300];
    std::vsnprintf(text, sizeof text, format, args);
    f->message = (module != nullptr && *module != '\0' ? std::string(module) + ": " : "") + text;
    // Line breaks become spaces, so that the reason stays on one line of a report.
    for (char& c : f->message) {
      if (c == '\n' || c == '\r') c = ' ';
    }
  }
  // A nonzero return marks the message as handled, which keeps libtiff from also calling its
  // global handler, whose default prints to standard error.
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
  // Asked for only now, because the default strip size is worked out from the width, depth and
  // compression set above.
  const uint32_t rows_per_strip =
      bilevel ? static_cast<uint32_t>(image.header.height) : TIFFDefaultStripSize(tif, 0);
  if (!TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip)) return false;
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

bool write_rows(TIFF* tif, const ImageView& image) {
  const bool bilevel = image.header.kind == PixelKind::bilevel;
  const uint64_t bits = static_cast<uint64_t>(image.header.width) * (bilevel ? 1 : 4);
  const size_t n = static_cast<size_t>((bits + 7) / 8);
  const int rest = static_cast<int>(bits % 8);
  // Keeps the pixels of the last byte and clears its padding: a bi-level row of 10 pixels takes 2
  // bytes with 2 bits used in the last, mask 0xC0; a grey row of 3 pixels has 12 bits, mask 0xF0.
  const uint8_t last_mask = rest == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - rest));
  const bool invert = bilevel && image.zero_is_black;
  std::vector<uint8_t> row(n);
  for (int32_t y = 0; y < image.header.height; ++y) {
    const uint8_t* in = image.row(y);
    if (invert) {
      for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(~in[i]);
    } else {
      std::memcpy(row.data(), in, n);
    }
    // Must follow the inversion, which turns zero padding into ones, that is, black in
    // min-is-white data.
    row[n - 1] &= last_mask;
    if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) return false;
  }
  return true;
}

}  // namespace

std::string write_tiff(ByteSink& sink, const ImageView& image) {
  MemoryFile file;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return "out of memory";
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_write_error, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_write_warning, &file);
  TIFF* tif = TIFFClientOpenExt("output", "w", &file, mem_read, mem_write, mem_seek, mem_close,
                                mem_size, mem_map, mem_unmap, options);
  // The handlers were taken over when the file was opened, so the options can go whether or not
  // that succeeded.
  TIFFOpenOptionsFree(options);
  if (tif == nullptr) return "cannot write TIFF: " + file.message;
  const bool ok = write_fields(tif, image) && write_rows(tif, image) && TIFFFlush(tif);
  // Closing may still write through mem_write, so `bytes` and `out_of_memory` are looked at only
  // afterwards.
  TIFFClose(tif);
  // Tested before `ok`, since a failed growth also makes libtiff's calls fail and would otherwise
  // be reported as a plain write error.
  if (file.out_of_memory) return "out of memory";
  if (!ok) return "cannot write TIFF: " + (file.message.empty() ? "libtiff failed" : file.message);
  // The sink is touched only here, so a failure above leaves it without a partial file.
  sink.write(file.bytes.data(), file.bytes.size());
  return {};
}

}  // namespace abic::tool
