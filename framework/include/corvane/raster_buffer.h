// The framework's raster buffer: a byte array or a native address, with a length.
#ifndef CORVANE_RASTER_BUFFER_H
#define CORVANE_RASTER_BUFFER_H

#include <cstdint>
#include <memory>
#include <vector>

#include <corvane/exceptions.h>

namespace Corvane {

using ByteArray = std::vector<uint8_t>;

// A value type naming bytes held either in a byte array (shared between copies, like any array
// reference) or at a native address. A valid buffer sets exactly one of the two.
struct RasterBuffer {
  std::shared_ptr<ByteArray> ArrayBuffer;  // a byte array, or none
  uint8_t* PointerBuffer = nullptr;        // a native address, or null
  int32_t Length = 0;                      // byte count

  // The empty buffer: no array, null address, Length 0.
  static const RasterBuffer Empty;

  // A buffer on a new array holding `bytes`; Length is given as is (0 means "the whole array" to
  // the codec operations).
  static RasterBuffer FromArray(ByteArray bytes, int32_t length = 0);
  // A buffer on a native address.
  static RasterBuffer FromPointer(uint8_t* address, int32_t length) noexcept;

  bool IsEmpty() const noexcept { return !ArrayBuffer && PointerBuffer == nullptr && Length == 0; }
};

}  // namespace Corvane

#endif
