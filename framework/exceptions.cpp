// The framework's exceptions and its raster buffer.
#include <corvane/exceptions.h>

#include <string>
#include <utility>

#include <corvane/kernel.h>
#include <corvane/raster_buffer.h>

namespace Corvane {

// The description is wrapped in std::string first because ErrorText gives a plain char pointer,
// which + cannot join to another literal.
RasterException::RasterException(int32_t code)
    : std::runtime_error(std::string(Kernel::ErrorText(code)) + " (code " + std::to_string(code) +
                         ")"),
      code_(code) {}

void RasterException::CheckErrorCode(int32_t code) {
  if (code != Kernel::SUCCESS) throw RasterException(code);
}

ArgumentException::ArgumentException(const std::string& message, const std::string& paramName)
    : std::invalid_argument(message), paramName_(paramName) {}

const RasterBuffer RasterBuffer::Empty{};

// The array is moved into shared ownership, so a caller that passes an rvalue pays for no copy of
// the bytes; length is stored as given, not derived from the array.
RasterBuffer RasterBuffer::FromArray(ByteArray bytes, int32_t length) {
  RasterBuffer buffer;
  buffer.ArrayBuffer = std::make_shared<ByteArray>(std::move(bytes));
  buffer.Length = length;
  return buffer;
}

// Only the address is kept, so the caller's memory must outlive every use of the buffer.
RasterBuffer RasterBuffer::FromPointer(uint8_t* address, int32_t length) noexcept {
  RasterBuffer buffer;
  buffer.PointerBuffer = address;
  buffer.Length = length;
  return buffer;
}

}  // namespace Corvane
