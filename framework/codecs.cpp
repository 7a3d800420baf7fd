// Dispatch records, the ready-made save delegates and load callback, and the codec base class.
#include <corvane/codecs.h>

#include <algorithm>
#include <cstring>
#include <new>

#include <corvane/interfaces.h>

namespace Corvane::Kernel::Codecs {

namespace {

// True when the bitmap's fields describe a pixel store it really has.
bool WellFormed(const BitmapHandle& bitmap) {
  if (bitmap.Width < 0 || bitmap.Height < 0) return false;
  if (bitmap.BitsPerPixel != 1 && bitmap.BitsPerPixel != 4) return false;
  if (bitmap.BytesPerLine != BitmapBytesPerLine(bitmap.Width, bitmap.BitsPerPixel)) return false;
  if (bitmap.Width > 0 && bitmap.BytesPerLine == 0) return false;
  // Whole rows of max(BytesPerLine, 1) bytes for every row; a multiplication rather than a
  // division, since this runs for every row a delegate or the row callback moves. Both factors are
  // below 2^31, so the product cannot wrap.
  const uint64_t rowUnit = std::max<uint32_t>(bitmap.BytesPerLine, 1);
  return bitmap.Pixels.size() >= rowUnit * static_cast<uint64_t>(bitmap.Height);
}

}  // namespace

int32_t SaveFileInit(BitmapHandle* pBitmap, BitmapHandle** ppOutBitmap, int32_t nBits,
                     uint32_t* /*puFlags*/, uint8_t** ppRowBuffer, int32_t nLines,
                     const FILEREADCALLBACK& /*pfnCallback*/, void* /*pUserData*/,
                     SAVEFILESTRUCT* pSaveFile) {
  if (ppOutBitmap == nullptr || ppRowBuffer == nullptr || pSaveFile == nullptr) {
    return ERROR_INVALID_DISPATCH;
  }
  *ppOutBitmap = nullptr;
  *ppRowBuffer = nullptr;
  if (pBitmap == nullptr || nLines < 1) return ERROR_INVALID_DISPATCH;
  // Rows are offered at the source's own depth only.
  if ((nBits != 1 && nBits != 4) || nBits != pBitmap->BitsPerPixel) return ERROR_BITS_PER_PIXEL;
  if (!WellFormed(*pBitmap)) return ERROR_INVALID_DISPATCH;

  const size_t rowBytes = static_cast<size_t>(pBitmap->BytesPerLine);
  if (rowBytes > SIZE_MAX / static_cast<size_t>(nLines)) return ERROR_NO_MEMORY;
  auto* out = new (std::nothrow) BitmapHandle();
  if (out == nullptr) return ERROR_NO_MEMORY;
  out->Width = pBitmap->Width;
  out->Height = pBitmap->Height;
  out->BitsPerPixel = nBits;
  out->ViewPerspective = pBitmap->ViewPerspective;
  out->BytesPerLine = pBitmap->BytesPerLine;
  // A one-byte buffer at least, so that a bitmap without pixels still gets a buffer.
  auto* rows = new (std::nothrow) uint8_t[std::max<size_t>(rowBytes * nLines, 1)];
  if (rows == nullptr) {
    delete out;
    return ERROR_NO_MEMORY;
  }

  *pSaveFile = SAVEFILESTRUCT();
  const size_t colours =
      std::min<size_t>({pBitmap->nColors, pBitmap->Palette.size(), pSaveFile->aOutPalette.size()});
  std::copy_n(pBitmap->Palette.begin(), colours, pSaveFile->aOutPalette.begin());
  pSaveFile->nOutColors = static_cast<uint32_t>(colours);
  *ppOutBitmap = out;
  *ppRowBuffer = rows;
  return SUCCESS;
}

int32_t SaveFileGetRows(BitmapHandle* pBitmap, BitmapHandle* pOutBitmap, uint8_t* pRowBuffer,
                        uint32_t uRow, int32_t nLines, uint32_t /*uFlags*/,
                        const FILEREADCALLBACK& /*pfnCallback*/, void* /*pUserData*/,
                        SAVEFILESTRUCT* /*pSaveFile*/) {
  if (pBitmap == nullptr || pOutBitmap == nullptr || pRowBuffer == nullptr || nLines < 1) {
    return ERROR_INVALID_DISPATCH;
  }
  if (!WellFormed(*pBitmap) || pBitmap->BytesPerLine != pOutBitmap->BytesPerLine) {
    return ERROR_INVALID_DISPATCH;
  }
  const uint64_t end = static_cast<uint64_t>(uRow) + static_cast<uint64_t>(nLines);
  if (end > static_cast<uint64_t>(pBitmap->Height)) return ERROR_INVALID_DISPATCH;
  const size_t rowBytes = pBitmap->BytesPerLine;
  for (int32_t i = 0; i < nLines; ++i) {
    std::memcpy(pRowBuffer + static_cast<size_t>(i) * rowBytes,
                pBitmap->Row(static_cast<int32_t>(uRow) + i), rowBytes);
  }
  return SUCCESS;
}

void SaveFileClean(BitmapHandle* /*pBitmap*/, BitmapHandle** ppOutBitmap, uint32_t* /*puFlags*/,
                   uint8_t** ppRowBuffer, SAVEFILESTRUCT* /*pSaveFile*/) {
  if (ppOutBitmap != nullptr) {
    delete *ppOutBitmap;
    *ppOutBitmap = nullptr;
  }
  if (ppRowBuffer != nullptr) {
    delete[] * ppRowBuffer;
    *ppRowBuffer = nullptr;
  }
}

int32_t StoreRowCallback(FILEINFO* /*pFileInfo*/, BitmapHandle* pBitmap, uint8_t* pRow,
                         uint32_t /*uFlags*/, int32_t nRow, int32_t nLines, void* /*pUserData*/) {
  if (pBitmap == nullptr || pRow == nullptr || nRow < 0 || nLines < 1) {
    return ERROR_INVALID_DISPATCH;
  }
  if (!WellFormed(*pBitmap) || static_cast<int64_t>(nRow) + nLines > pBitmap->Height) {
    return ERROR_INVALID_DISPATCH;
  }
  const size_t rowBytes = pBitmap->BytesPerLine;
  for (int32_t i = 0; i < nLines; ++i) {
    std::memcpy(pBitmap->TopDownRow(nRow + i), pRow + static_cast<size_t>(i) * rowBytes, rowBytes);
  }
  return SUCCESS;
}

DispatchRecord::~DispatchRecord() = default;
LOADDISPATCH::~LOADDISPATCH() = default;
SAVEDISPATCH::~SAVEDISPATCH() = default;

namespace Interfaces {

DefaultCodec::~DefaultCodec() = default;

int32_t DefaultCodec::fltLoad(DispatchRecord* /*pDispatch*/) {
  return ERROR_FILE_FORMAT;
}

int32_t DefaultCodec::fltSave(DispatchRecord* /*pDispatch*/) {
  return ERROR_FILE_FORMAT;
}

}  // namespace Interfaces

}  // namespace Corvane::Kernel::Codecs
