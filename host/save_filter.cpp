// The save filter: the source bitmap's rows gathered through the save delegates into one raster,
// encoded, and written as the whole content of a newly created file.
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include <abic/global_memory.h>
#include <abic/raw.h>
#include <corvane/codecs_abi.h>
#include "../common/pitch.h"
#include "global_block.h"

namespace Corvane::Kernel::Codecs {

namespace {

// Runs a host call exactly once: when asked to, or else when the save ends. A call that throws
// while the save is already unwinding from another exception is not let out. Serves both
// SaveFileClean and closing the stream.
template <typename Call>
class RunOnce {
 public:
  explicit RunOnce(Call call) : call_(std::move(call)) {}
  RunOnce(const RunOnce&) = delete;
  RunOnce& operator=(const RunOnce&) = delete;
  ~RunOnce() {
    if (done_) return;
    try {
      Run();
    } catch (...) {
    }
  }

  void Run() {
    if (done_) return;
    done_ = true;
    call_();
  }

 private:
  Call call_;
  bool done_ = false;
};

// True when the output bitmap has the source's size and rows of byte_pitch(Width * nBits, 4)
// bytes: the shape the raster is gathered in and the encoder reads.
bool OutputMatches(const BitmapHandle* out, const BitmapHandle& source, int32_t nBits) {
  if (out == nullptr || out->Width != source.Width || out->Height != source.Height) return false;
  if (out->Width < 0 || out->Height < 0) return false;
  const int64_t bits = static_cast<int64_t>(out->Width) * nBits;
  if (!abic::fits_byte_pitch(bits, 4)) return false;
  return static_cast<int64_t>(out->BytesPerLine) == abic::row_pitch(bits, 4);
}

// In a bi-level ABIC file a 1 bit is a dark pixel: rows whose palette entry 0 is dark (red below
// 127) have their bits turned over, pad bits included.
void ApplyColourSense(uint8_t* row, size_t bytes, const SAVEFILESTRUCT& saveFile) {
  if (saveFile.aOutPalette[0].rgbRed >= 127) return;
  for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] ^ 0xFF);
}

// The dispatch's own checks: 1 or 4 bits a pixel, and the bitmap, the redirects and every save
// call given. SUCCESS when it passes them.
int32_t CheckDispatch(const SAVEDISPATCH* pDispatch) {
  if (pDispatch == nullptr) return ERROR_INVALID_DISPATCH;
  const SAVEDISPATCH& dispatch = *pDispatch;
  if (dispatch.nBits != 1 && dispatch.nBits != 4) return ERROR_BITS_PER_PIXEL;
  if (dispatch.pBitmap == nullptr || dispatch.pRedirects == nullptr || !dispatch.SaveFileInit ||
      !dispatch.SaveFileGetRows || !dispatch.SaveFileClean) {
    return ERROR_INVALID_DISPATCH;
  }
  return SUCCESS;
}

// Puts the stream at its first byte, where the code string always begins. The save option's
// offset is honoured as a position only to be left again. False when the stream cannot seek.
bool SeekToStart(KernelCodecsRedirects& redirects, StreamHandle stream,
                 const SAVEDISPATCH& dispatch) {
  if (dispatch.pSaveFileOption != nullptr &&
      (dispatch.pSaveFileOption->Flags & SAVEFILE_USE_IFD) != 0) {
    redirects.Seek(stream, dispatch.pSaveFileOption->IFD, SEEK_FROM_START);
  }
  return redirects.Seek(stream, 0, SEEK_FROM_START) >= 0;
}

// Gives `raster` room for `height` rows of `rowBytes`, in the framework's pixel store (a
// page-sized raster fills with a few page faults). Rows and height are each below 2^31, so the
// product cannot wrap; a raster beyond the encoder's signed 32-bit sizes could not be encoded and
// is refused, as is one the memory cannot hold: false for both.
bool AllocateRaster(size_t rowBytes, int32_t height, PixelStore& raster) {
  const size_t rasterBytes = rowBytes * static_cast<size_t>(height);
  if (rasterBytes > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  try {
    raster = PixelStore(rasterBytes > 0 ? rasterBytes : 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Asks for the source's `height` rows one at a time into the row buffer and copies each, in the
// bi-level file's colour sense, to the next row of `raster`: the first row requested becomes the
// first row of the data. The host's result for the first row it fails, else SUCCESS.
int32_t GatherRows(SAVEDISPATCH& dispatch, BitmapHandle* out, uint8_t* rowBuffer,
                   SAVEFILESTRUCT& saveFile, size_t rowBytes, int32_t height, uint8_t* raster) {
  BitmapHandle& source = *dispatch.pBitmap;
  const bool bilevel = dispatch.nBits == 1;
  const bool bottomUp = source.ViewPerspective == BOTTOM_LEFT;
  for (int32_t k = 0; k < height; ++k) {
    const int32_t index = bottomUp ? height - 1 - k : k;
    const int32_t result = dispatch.SaveFileGetRows(
        &source, out, rowBuffer, static_cast<uint32_t>(index), 1, dispatch.uFlags,
        dispatch.pfnCallback, dispatch.pUserData, &saveFile);
    if (result != SUCCESS) return result;
    if (bilevel) ApplyColourSense(rowBuffer, rowBytes, saveFile);
    std::memcpy(raster + static_cast<size_t>(k) * rowBytes, rowBuffer, rowBytes);
  }
  return SUCCESS;
}

}  // namespace

int32_t fltSaveABC(SAVEDISPATCH* pDispatch) {
  if (const int32_t checked = CheckDispatch(pDispatch); checked != SUCCESS) return checked;
  SAVEDISPATCH& dispatch = *pDispatch;
  const bool bilevel = dispatch.nBits == 1;
  BitmapHandle& source = *dispatch.pBitmap;
  KernelCodecsRedirects& redirects = *dispatch.pRedirects;

  uint32_t flags = dispatch.uFlags;
  BitmapHandle* out = nullptr;
  uint8_t* rowBuffer = nullptr;
  SAVEFILESTRUCT saveFile;
  RunOnce clean(
      [&] { dispatch.SaveFileClean(dispatch.pBitmap, &out, &flags, &rowBuffer, &saveFile); });
  int32_t result = dispatch.SaveFileInit(&source, &out, dispatch.nBits, &flags, &rowBuffer, 1,
                                         dispatch.pfnCallback, dispatch.pUserData, &saveFile);
  dispatch.uFlags = flags;
  if (result < 1) {
    clean.Run();
    return result;
  }
  // The raster is gathered at the output bitmap's BytesPerLine and encoded at its size; an output
  // of another shape than the source at alignment 4 would make the encoder read past it.
  if (!OutputMatches(out, source, dispatch.nBits) || rowBuffer == nullptr) {
    clean.Run();
    return ERROR_BITS_PER_PIXEL;
  }
  const int32_t width = out->Width;
  const int32_t height = out->Height;
  const size_t rowBytes = out->BytesPerLine;

  const StreamHandle stream =
      redirects.Open(dispatch.pszFile, OPEN_CREATE_ALWAYS, ACCESS_READ_WRITE, SHARE_WRITE);
  if (stream == INVALID_STREAM) {
    clean.Run();
    return ERROR_FILE_CREATE;
  }
  RunOnce close([&] { redirects.Close(stream); });
  if (!SeekToStart(redirects, stream, dispatch)) {
    clean.Run();
    close.Run();
    return ERROR_FILE_SEEK;
  }
  PixelStore raster;
  if (!AllocateRaster(rowBytes, height, raster)) {
    clean.Run();
    close.Run();
    return ERROR_NO_MEMORY;
  }
  result = GatherRows(dispatch, out, rowBuffer, saveFile, rowBytes, height, raster.data());
  if (result != SUCCESS) {
    clean.Run();
    raster.clear();
    close.Run();
    return result;
  }

  detail::GlobalBlock block;
  int32_t length = 0;
  result = ::CV_EncodeABIC(raster.data(), 4, width, height, block.slot(), &length, bilevel ? 1 : 0);
  clean.Run();
  raster.clear();

  if (result == SUCCESS && block.get() != nullptr) {
    if (redirects.Write(stream, block.get(), length) != length) result = ERROR_FILE_WRITE;
  }
  block.Reset();
  close.Run();
  return result;
}

}  // namespace Corvane::Kernel::Codecs
