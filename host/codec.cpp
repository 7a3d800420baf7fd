// The codec class: the framework's entry operations handed to the filters, and the raw buffer
// operations on raster buffers with failures raised as exceptions.
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include <abic/global_memory.h>
#include <abic/raw.h>
#include <corvane/codecs_abi.h>
#include "../common/pitch.h"
#include "global_block.h"

namespace Corvane::Kernel::Codecs {

namespace {

// Bytes of a raster of nWidth x nHeight pixels with rows aligned to nAlign bytes: byte_pitch of
// nWidth (bi-level) or 4 x nWidth (grey) bits, times nHeight. 64-bit, so that no size wraps; 0
// for sizes that describe no raster (the raw entry points refuse those).
int64_t RasterSize(int32_t nAlign, int32_t nWidth, int32_t nHeight, bool bBiLevel) {
  const int64_t bits = bBiLevel ? int64_t{nWidth} : 4 * int64_t{nWidth};
  const int64_t pitch = abic::row_pitch(bits, nAlign);
  return pitch < 0 ? 0 : pitch * nHeight;
}

// The input as the raw entry points take it. The array, if any, is held for the whole operation,
// so it stays alive and in place until the operation ends, whichever way.
struct Input {
  std::shared_ptr<ByteArray> hold;
  const uint8_t* address = nullptr;
  int32_t length = 0;
};

// uses_length is false for an encode, which reads the raster the sizes describe and takes no
// input length: then Length is neither checked nor used.
Input TakeInput(const RasterBuffer& inputData, int32_t nAlign, int32_t nWidth, int32_t nHeight,
                bool uses_length) {
  if ((inputData.ArrayBuffer == nullptr) == (inputData.PointerBuffer == nullptr)) {
    throw ArgumentException(
        "Either ArrayBuffer or PointerBuffer must have a valid value but not both", "inputData");
  }
  Input input;
  if (!uses_length) {
    input.hold = inputData.ArrayBuffer;
    input.address = input.hold != nullptr ? input.hold->data() : inputData.PointerBuffer;
  } else if (inputData.ArrayBuffer != nullptr) {
    input.hold = inputData.ArrayBuffer;
    const size_t size = input.hold->size();
    // A negative Length reads no byte of the array (the decode takes it as empty data); one past
    // the array's end would read beyond it.
    if (inputData.Length > 0 && static_cast<size_t>(inputData.Length) > size) {
      throw ArgumentException("Length must not exceed the size of ArrayBuffer", "inputData");
    }
    if (inputData.Length == 0 && size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      throw ArgumentException("ArrayBuffer is too large for a 32-bit Length", "inputData");
    }
    input.address = input.hold->data();
    input.length = inputData.Length != 0 ? inputData.Length : static_cast<int32_t>(size);
  } else {
    // A negative Length is passed on: the decode takes it as empty data.
    input.address = inputData.PointerBuffer;
    input.length = inputData.Length;
  }
  if (nAlign < 1) throw ArgumentException("The row alignment must be at least 1", "nAlign");
  if (nWidth < 0) throw ArgumentException("The width must not be negative", "nWidth");
  if (nHeight < 0) throw ArgumentException("The height must not be negative", "nHeight");
  return input;
}

// The result in the form of the input: a new array of `length` bytes copied from the block, which
// is then released; or the block itself, which passes to the caller.
RasterBuffer MakeResult(const Input& input, detail::GlobalBlock& block, int32_t length) {
  RasterBuffer result = RasterBuffer::Empty;
  if (input.hold != nullptr) {
    result.ArrayBuffer = std::make_shared<ByteArray>(block.get(), block.get() + length);
    block.Reset();
  } else {
    result.PointerBuffer = block.Release();
  }
  result.Length = length;
  return result;
}

}  // namespace

Codec::Codec() = default;

int32_t Codec::fltLoad(DispatchRecord* pDispatch) {
  auto* load = dynamic_cast<LOADDISPATCH*>(pDispatch);
  if (load == nullptr) return ERROR_INVALID_DISPATCH;
  return fltLoadABC(load);
}

int32_t Codec::fltSave(DispatchRecord* pDispatch) {
  auto* save = dynamic_cast<SAVEDISPATCH*>(pDispatch);
  if (save == nullptr) return ERROR_INVALID_DISPATCH;
  return fltSaveABC(save);
}

RasterBuffer Codec::CV_DecodeABIC(const RasterBuffer& inputData, int32_t nAlign, int32_t nWidth,
                                  int32_t nHeight, bool bBiLevel) {
  const Input input = TakeInput(inputData, nAlign, nWidth, nHeight, true);
  detail::GlobalBlock block;  // a block the raw call leaves is released on every way out
  RasterException::CheckErrorCode(::CV_DecodeABIC(input.address, input.length, block.slot(), nAlign,
                                                  nWidth, nHeight, bBiLevel ? 1 : 0));
  // A successful decode had sizes within 32 bits, so the result size is too.
  const auto size = static_cast<int32_t>(RasterSize(nAlign, nWidth, nHeight, bBiLevel));
  return MakeResult(input, block, size);
}

RasterBuffer Codec::CV_EncodeABIC(const RasterBuffer& inputData, int32_t nAlign, int32_t nWidth,
                                  int32_t nHeight, bool bBiLevel) {
  const Input input = TakeInput(inputData, nAlign, nWidth, nHeight, false);
  // The encoder reads the whole raster that the sizes describe; the array must hold it, whatever
  // its Length says.
  if (input.hold != nullptr &&
      RasterSize(nAlign, nWidth, nHeight, bBiLevel) > static_cast<int64_t>(input.hold->size())) {
    throw ArgumentException("ArrayBuffer holds less than the raster that the sizes describe",
                            "inputData");
  }
  detail::GlobalBlock block;
  int32_t length = 0;
  RasterException::CheckErrorCode(::CV_EncodeABIC(input.address, nAlign, nWidth, nHeight,
                                                  block.slot(), &length, bBiLevel ? 1 : 0));
  return MakeResult(input, block, length);
}

}  // namespace Corvane::Kernel::Codecs
