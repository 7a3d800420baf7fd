// Group 4 pages read back through libtiff: the data wrapped as the one strip of a TIFF in memory.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "format_libraries.h"

namespace abic::imageio {

namespace {

// A TIFF held in memory, read through libtiff's client procedures.
struct MemoryFile {
  // Borrowed, not owned: the vector must outlive the open TIFF and stay unchanged while it is
  // read.
  const std::vector<uint8_t>* bytes = nullptr;
  uint64_t pos = 0;
};

tmsize_t mem_read(thandle_t h, void* buffer, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  // A position past the end leaves 0 bytes, which keeps the unsigned subtraction from wrapping. A
  // read across the end is cut short.
  const uint64_t have = f->pos < f->bytes->size() ? f->bytes->size() - f->pos : 0;
  const uint64_t n = std::min<uint64_t>(have, static_cast<uint64_t>(size));
  if (n > 0) std::memcpy(buffer, f->bytes->data() + f->pos, n);
  f->pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t mem_write(thandle_t, void*, tmsize_t) {
  return 0;
}
toff_t mem_seek(thandle_t h, toff_t offset, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  // An offset below zero arrives as a huge unsigned value, and the sum wraps back: SEEK_END with
  // -8 on 100 bytes gives 92.
  const uint64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->bytes->size() : 0;
  f->pos = base + offset;
  return f->pos;
}
int mem_close(thandle_t) {
  return 0;
}
toff_t mem_size(thandle_t h) {
  return static_cast<MemoryFile*>(h)->bytes->size();
}
// Returning 0 refuses a mapping, so libtiff fetches the data through mem_read.
int mem_map(thandle_t, void**, toff_t*) {
  return 0;
}
void mem_unmap(thandle_t, void*, toff_t) {}
// A nonzero result marks the message as handled, which keeps libtiff from passing it on to its
// global handlers.
int quiet(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

}  // namespace

std::string libs::read_group4_rows(const CodedPage& page, const CodedRowCall& row) {
  std::vector<uint8_t> file;
  const DocumentOutput keep = [&](const uint8_t* data, size_t size) {
    file.insert(file.end(), data, data + size);
    return true;
  };
  if (std::string e = write_tiff_document({page}, keep); !e.empty()) return e;
  MemoryFile mem{&file, 0};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return "out of memory";
  TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
  TIFF* tif = TIFFClientOpenExt("page", "rm", &mem, mem_read, mem_write, mem_seek, mem_close,
                                mem_size, mem_map, mem_unmap, options);
  // libtiff has taken what it needs from the options by now, whether or not the open succeeded.
  TIFFOpenOptionsFree(options);
  if (tif == nullptr) return "the page's Group 4 data cannot be read";
  std::string e;
  try {
    std::vector<uint8_t> buffer(static_cast<size_t>(TIFFScanlineSize64(tif)) + 1);
    for (int32_t y = 0; y < page.shape.height && e.empty(); ++y) {
      if (TIFFReadScanline(tif, buffer.data(), static_cast<uint32_t>(y), 0) < 0) {
        e = "the page's Group 4 data does not decode to its " + std::to_string(page.shape.height) +
            " rows";
      } else {
        // The buffer is reused for the next row, so the callback must take what it needs during
        // the call. A non-empty result ends the loop and is returned.
        e = row(buffer.data());
      }
    }
  } catch (const std::bad_alloc&) {
    // Caught here so that TIFFClose below still runs.
    e = "out of memory";
  }
  TIFFClose(tif);
  return e;
}

}  // namespace abic::imageio
