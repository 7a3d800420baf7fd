// libtiff's client input and output over a growing buffer, with its messages kept.
#include "tiff_memory.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace abic::imageio {

// Serves libtiff's file calls from `bytes_` and `pos_`, so a TIFF is built in a vector that grows
// as it is written. Each callback gets the TiffInMemory object back as its handle or user pointer.
// Failures inside callbacks are kept in `out_of_memory_` and `message_`, from which failure()
// builds its text once a call has failed. The object must stay in place while the handle is open.
struct TiffInMemory::Access {
  static tmsize_t read(thandle_t h, void* buffer, tmsize_t size) {
    auto* f = static_cast<TiffInMemory*>(h);
    // A seek may leave `pos_` past the end; without this test the subtraction below would wrap.
    if (size <= 0 || f->pos_ >= f->bytes_.size()) return 0;
    const size_t take = std::min<uint64_t>(static_cast<uint64_t>(size), f->bytes_.size() - f->pos_);
    std::memcpy(buffer, f->bytes_.data() + f->pos_, take);
    f->pos_ += take;
    return static_cast<tmsize_t>(take);
  }

  static tmsize_t write(thandle_t h, void* buffer, tmsize_t size) {
    auto* f = static_cast<TiffInMemory*>(h);
    if (size <= 0) return 0;
    const uint64_t end = f->pos_ + static_cast<uint64_t>(size);
    try {
      // Grows only when the write passes the end: with 100 bytes held, 4 bytes at position 4
      // overwrite in place and the size stays 100. A gap left by a seek is filled with zeros.
      if (end > f->bytes_.size()) f->bytes_.resize(static_cast<size_t>(end));
    } catch (const std::bad_alloc&) {
      // The exception is turned into a flag and -1 here, as it must not unwind through libtiff's C
      // code.
      f->out_of_memory_ = true;
      return -1;
    }
    std::memcpy(f->bytes_.data() + f->pos_, buffer, static_cast<size_t>(size));
    f->pos_ = end;
    return size;
  }

  static toff_t seek(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<TiffInMemory*>(h);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = f->pos_;
    if (whence == SEEK_END) base = f->bytes_.size();
    // A negative offset arrives as a large unsigned value and the sum wraps back: from 100, -4
    // gives 96.
    f->pos_ = base + offset;
    return f->pos_;
  }

  static int close(thandle_t) { return 0; }

  static toff_t size(thandle_t h) { return static_cast<TiffInMemory*>(h)->bytes_.size(); }

  // Zero means no mapping, so libtiff uses the read callback.
  static int map(thandle_t, void**, toff_t*) { return 0; }

  static void unmap(thandle_t, void*, toff_t) {}

  static int error(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* f = static_cast<TiffInMemory*>(user);
    if (f->message_.empty()) {
      char text[300];
      std::vsnprintf(text, sizeof text, format, args);
      f->message_ = (module != nullptr && *module != '\0' ? std::string(module) + ": " : "") + text;
      for (char& c : f->message_) {
        if (c == '\n' || c == '\r') c = ' ';
      }
    }
    // Nonzero marks the message as handled, which keeps libtiff's global handler from printing it.
    return 1;
  }

  static int warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
};

TiffInMemory::~TiffInMemory() {
  // Runs while the buffer still exists, since closing may call write and seek.
  if (tif_ != nullptr) TIFFClose(tif_);
}

bool TiffInMemory::open(const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) {
    out_of_memory_ = true;
    return false;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options, Access::error, this);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Access::warning, this);
  tif_ = TIFFClientOpenExt("document", mode, this, Access::read, Access::write, Access::seek,
                           Access::close, Access::size, Access::map, Access::unmap, options);
  TIFFOpenOptionsFree(options);
  return tif_ != nullptr;
}

bool TiffInMemory::close() {
  if (tif_ == nullptr) return true;
  // Flushed separately because TIFFClose returns nothing, so a failed write would go unnoticed.
  const bool ok = TIFFFlush(tif_) != 0;
  TIFFClose(tif_);
  // Keeps the destructor from closing the handle twice.
  tif_ = nullptr;
  return ok && !out_of_memory_;
}

std::string TiffInMemory::failure(const std::string& what) const {
  if (out_of_memory_) return "out of memory";
  return what + ": " + (message_.empty() ? std::string("libtiff failed") : message_);
}

}  // namespace abic::imageio
