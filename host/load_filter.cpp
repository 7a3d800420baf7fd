// The load filter: an ABIC file read whole, decoded at the target bitmap's size and depth, and
// handed to the host's row callback one row at a time.
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include <abic/coder.h>
#include <abic/global_memory.h>
#include <abic/raw.h>
#include <corvane/codecs_abi.h>
#include "../common/pitch.h"
#include "global_block.h"

namespace Corvane::Kernel::Codecs {

namespace {

// The row pitch of the raster that a decode at this depth gives: byte_pitch(Width * bits, 4), or 0
// when the row would not fit the decoder's signed 32-bit sizes.
int64_t DecodedPitch(int32_t width, int32_t bitsPerPixel) {
  const int64_t bits = static_cast<int64_t>(width) * bitsPerPixel;
  if (!abic::fits_byte_pitch(bits, 4)) return 0;
  return abic::row_pitch(bits, 4);
}

// Closes the stream when the load ends, whichever way it ends.
class StreamGuard {
 public:
  StreamGuard(KernelCodecsRedirects* redirects, StreamHandle stream)
      : redirects_(redirects), stream_(stream) {}
  StreamGuard(const StreamGuard&) = delete;
  StreamGuard& operator=(const StreamGuard&) = delete;
  ~StreamGuard() { redirects_->Close(stream_); }

 private:
  KernelCodecsRedirects* redirects_;
  StreamHandle stream_;
};

// The shape of the target, taken once so that every step works on the same values.
struct Target {
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  uint32_t bytesPerLine;

  static Target Of(const BitmapHandle& bitmap) {
    return {bitmap.Width, bitmap.Height, bitmap.BitsPerPixel, bitmap.BytesPerLine};
  }
  bool operator==(const Target&) const = default;
};

// The data offset of the record: IFD when the load option asks for it, plus the load info's
// offset when the record uses it. Saturates instead of wrapping.
int64_t DataOffset(const LOADDISPATCH& dispatch) {
  int64_t offset = 0;
  if (dispatch.pLoadFileOption != nullptr &&
      (dispatch.pLoadFileOption->Flags & LOADFILE_USE_IFD) != 0) {
    offset = dispatch.pLoadFileOption->IFD;
  }
  if (dispatch.bUseLoadInfo && dispatch.pLoadInfo != nullptr &&
      __builtin_add_overflow(offset, dispatch.pLoadInfo->Offset, &offset)) {
    offset = std::numeric_limits<int64_t>::max();
  }
  return offset;
}

}  // namespace

int32_t LoadAbicData(LOADDISPATCH* pDispatch, StreamHandle fd, uint8_t** ppOutBuffer) {
  if (ppOutBuffer == nullptr) return ERROR_INVALID_DISPATCH;
  *ppOutBuffer = nullptr;
  if (pDispatch == nullptr || pDispatch->pRedirects == nullptr || pDispatch->pBitmap == nullptr) {
    return ERROR_INVALID_DISPATCH;
  }
  KernelCodecsRedirects& redirects = *pDispatch->pRedirects;

  const BitmapHandle& bitmap = *pDispatch->pBitmap;
  const int32_t biLevel = bitmap.BitsPerPixel == 1 ? 1 : 0;
  const bool checked = pDispatch->pLoadFileOption != nullptr &&
                       (pDispatch->pLoadFileOption->Flags & LOADFILE_CHECKED) != 0;

  // The ABIC data is the whole stream. A length that does not fit the decoder's signed 32-bit
  // count (2 GiB or more) is refused as a whole rather than read in part. A checked load reads
  // at most what a decode of this image can reach: the decoder shifts at most 12 times a pixel
  // and a byte gives at least 7 bits, so it never reads past the image's encode bound, and bytes
  // beyond it change nothing but that some are left over.
  int64_t end = redirects.Seek(fd, 0, SEEK_FROM_END);
  redirects.Seek(fd, 0, SEEK_FROM_START);
  if (checked && end >= 0 && bitmap.Width >= 0 && bitmap.Height >= 0) {
    const int64_t rows = static_cast<int64_t>(bitmap.Height) * (biLevel ? 1 : 4);
    const int64_t bound = rows > std::numeric_limits<int32_t>::max()
                              ? std::numeric_limits<int64_t>::max()
                              : abic_encode_bound(bitmap.Width, static_cast<int32_t>(rows));
    if (bound < end - 16) end = bound + 16;
  }
  if (end < 0 || end > std::numeric_limits<int32_t>::max()) return ERROR_NO_MEMORY;
  const auto length = static_cast<int32_t>(end);

  detail::GlobalBlock input;
  if (!input.Allocate(static_cast<size_t>(length))) return ERROR_NO_MEMORY;
  if (redirects.Read(fd, input.get(), length) != length) return ERROR_FILE_READ;

  // The record's data offset is computed, and the stream placed there only once the data has been
  // read: the data always starts at the stream's first byte.
  const int64_t offset = DataOffset(*pDispatch);
  if (offset != 0) redirects.Seek(fd, offset, SEEK_FROM_START);

  if (checked) {
    return ::CV_DecodeABICChecked(input.get(), length, ppOutBuffer, 4, bitmap.Width, bitmap.Height,
                                  biLevel);
  }
  return ::CV_DecodeABIC(input.get(), length, ppOutBuffer, 4, bitmap.Width, bitmap.Height, biLevel);
}

int32_t fltLoadABC(LOADDISPATCH* pDispatch) {
  if (pDispatch == nullptr || pDispatch->pFileInfo == nullptr || pDispatch->pRedirects == nullptr ||
      pDispatch->pBitmap == nullptr || !pDispatch->pfnCallback) {
    return ERROR_INVALID_DISPATCH;
  }
  if (pDispatch->pFileInfo->Format != FILE_ABIC && pDispatch->pFileInfo->Format != FILE_ABIC_ALT) {
    return ERROR_FILE_FORMAT;
  }
  if (pDispatch->pszFile == nullptr) return ERROR_NO_FILE_NAME;

  // The decoded block holds Height rows of the decoded pitch; rows are copied out at BytesPerLine,
  // so the two must agree, and only the depths the decoder gives are taken.
  BitmapHandle* bitmap = pDispatch->pBitmap;
  const Target target = Target::Of(*bitmap);
  if (target.bitsPerPixel != 1 && target.bitsPerPixel != 4) return ERROR_BITS_PER_PIXEL;
  const int64_t pitch = DecodedPitch(target.width, target.bitsPerPixel);
  if (pitch == 0 && target.width != 0) return ERROR_BITS_PER_PIXEL;
  if (static_cast<int64_t>(target.bytesPerLine) != pitch) return ERROR_BITS_PER_PIXEL;

  KernelCodecsRedirects* redirects = pDispatch->pRedirects;
  const StreamHandle stream =
      redirects->Open(pDispatch->pszFile, OPEN_EXISTING, ACCESS_READ, SHARE_READ);
  if (stream == INVALID_STREAM) return ERROR_FILE_OPEN;
  // Released in the reverse order: decoded block, row buffer, then the stream is closed.
  const StreamGuard streamGuard(redirects, stream);

  const size_t rowBytes = target.bytesPerLine;
  detail::GlobalBlock row;
  if (!row.Allocate(rowBytes)) return ERROR_NO_MEMORY;

  int32_t result;
  if (target.bitsPerPixel == 1) {
    // In ABIC data a 1 bit is a dark pixel.
    const RgbQuad blackOnWhite[2] = {RgbQuad(255, 255, 255), RgbQuad(0, 0, 0)};
    bitmap->nColors = 2;
    result = CV_SetBitmapNewPalette(bitmap, blackOnWhite, 2);
  } else {
    bitmap->nColors = 16;
    result = CV_CreateBitmapGrayPalette(bitmap);
  }
  if (result != SUCCESS) return result;

  detail::GlobalBlock decoded;
  result = LoadAbicData(pDispatch, stream, decoded.slot());
  if (result != SUCCESS) return result;
  // The rows are read at the shape checked above; a host that reshaped the bitmap meanwhile (in a
  // palette call) would make them run past the decoded block.
  if (!(Target::Of(*bitmap) == target)) return ERROR_BITS_PER_PIXEL;

  for (int32_t r = 0; r < target.height; ++r) {
    std::memcpy(row.get(), decoded.get() + static_cast<size_t>(r) * rowBytes, rowBytes);
    uint32_t flags = ROW_FLAG_1 | ROW_FLAG_2;
    if (r == 0) flags |= ROW_FLAG_FIRST;
    if (r == target.height - 1) flags |= ROW_FLAG_LAST;
    result = pDispatch->pfnCallback(pDispatch->pFileInfo, bitmap, row.get(), flags, r, 1,
                                    pDispatch->pUserData);
    if (result != SUCCESS) return result;
  }
  return SUCCESS;
}

}  // namespace Corvane::Kernel::Codecs
