// A TIFF made in memory through libtiff, for writers that need its bytes (libtiff seeks back to
// link directories, so it cannot write to a stream).
#ifndef ABIC_IMAGEIO_TIFF_MEMORY_H
#define ABIC_IMAGEIO_TIFF_MEMORY_H

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace abic::imageio {

class TiffInMemory {
 public:
  TiffInMemory() = default;
  ~TiffInMemory();
  TiffInMemory(const TiffInMemory&) = delete;
  TiffInMemory& operator=(const TiffInMemory&) = delete;

  // Opens a new file for writing with libtiff's `mode` ("w", or "w8" for BigTIFF). Returns false
  // on failure (see failure()).
  bool open(const char* mode);
  TIFF* tif() const { return tif_; }
  // Closes libtiff's handle, which writes what it still holds. Returns false on failure.
  bool close();
  // The file's bytes so far.
  std::vector<uint8_t>& bytes() { return bytes_; }

  // "out of memory", or `what` followed by libtiff's first error message.
  std::string failure(const std::string& what) const;

  // For libtiff's callbacks.
  struct Access;

 private:
  TIFF* tif_ = nullptr;
  std::vector<uint8_t> bytes_;
  uint64_t pos_ = 0;
  bool out_of_memory_ = false;
  std::string message_;
};

}  // namespace abic::imageio

#endif
