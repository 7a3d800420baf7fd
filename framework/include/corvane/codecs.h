// The framework's codec records: file information, dispatch records for loading and saving, the
// row callback and the save delegates, with the framework's ready-made delegates.
#ifndef CORVANE_CODECS_H
#define CORVANE_CODECS_H

#include <array>
#include <cstdint>
#include <functional>

#include <corvane/kernel.h>
#include <corvane/redirects.h>

namespace Corvane::Kernel::Codecs {

// The file format codes the framework gives ABIC files; both load alike.
inline constexpr int32_t FILE_ABIC = 185;
inline constexpr int32_t FILE_ABIC_ALT = 186;

// Row flags passed with each row of a load.
inline constexpr uint32_t ROW_FLAG_1 = 0x1;      // set on every row
inline constexpr uint32_t ROW_FLAG_2 = 0x2;      // set on every row
inline constexpr uint32_t ROW_FLAG_FIRST = 0x4;  // the first row of the image
inline constexpr uint32_t ROW_FLAG_LAST = 0x8;   // the last row of the image

// Option flags.
inline constexpr uint32_t LOADFILE_USE_IFD = 0x400;  // LOADFILEOPTION::IFD holds an offset
// The file comes from outside and its data must fill the bitmap: a load reads no more of it than
// the image can use, and data that ends before the last row fails the load (result 0) as soon as
// that shows, instead of decoding the missing rows as zeros. This is the one option bit that
// changes a load's result: without it (whatever other bits are set) a short or empty file passes
// all Height rows and gives 1, its missing rows decoded as zeros.
inline constexpr uint32_t LOADFILE_CHECKED = 0x800;
inline constexpr uint32_t SAVEFILE_USE_IFD = 0x20000;  // SAVEFILEOPTION::IFD holds an offset

struct FILEINFO {
  int32_t Format = 0;  // file format code
};

struct LOADFILEOPTION {
  uint32_t Flags = 0;
  int64_t IFD = 0;  // an offset into the file, when Flags has LOADFILE_USE_IFD
};

struct SAVEFILEOPTION {
  uint32_t Flags = 0;
  int64_t IFD = 0;  // an offset into the file, when Flags has SAVEFILE_USE_IFD
};

struct LOADINFO {
  int64_t Offset = 0;  // an offset into the file, used when LOADDISPATCH::bUseLoadInfo is true
};

// The row callback: takes one row (pRow, the bitmap's BytesPerLine bytes, valid only during the
// call), its flags, its index nRow and the line count nLines. 1 asks for the next row; any other
// value ends the operation with that value.
using FILEREADCALLBACK =
    std::function<int32_t(FILEINFO* pFileInfo, BitmapHandle* pBitmap, uint8_t* pRow,
                          uint32_t uFlags, int32_t nRow, int32_t nLines, void* pUserData)>;

// What SaveFileInit gives besides the output bitmap and the row buffer: the palette of the rows
// that SaveFileGetRows delivers (nOutColors entries are meaningful, the rest are 0).
struct SAVEFILESTRUCT {
  std::array<RgbQuad, 256> aOutPalette{};
  uint32_t nOutColors = 0;
};

// SaveFileInit(pBitmap, ppOutBitmap, nBits, puFlags, ppRowBuffer, nLines, pfnCallback, pUserData,
// pSaveFile): gives *ppOutBitmap, a bitmap of pBitmap's size at nBits bits per pixel (it holds no
// pixels), *ppRowBuffer, a buffer of nLines rows of its BytesPerLine bytes, and fills *pSaveFile.
// 1 or more: ready; less than 1: failure. *puFlags may be changed.
using SAVEFILEINIT = std::function<int32_t(BitmapHandle* pBitmap, BitmapHandle** ppOutBitmap,
                                           int32_t nBits, uint32_t* puFlags, uint8_t** ppRowBuffer,
                                           int32_t nLines, const FILEREADCALLBACK& pfnCallback,
                                           void* pUserData, SAVEFILESTRUCT* pSaveFile)>;
// SaveFileGetRows(pBitmap, pOutBitmap, pRowBuffer, uRow, nLines, uFlags, pfnCallback, pUserData,
// pSaveFile): puts nLines stored rows of pBitmap from row uRow on, at the output depth, into
// pRowBuffer. 1: success.
using SAVEFILEGETROWS = std::function<int32_t(BitmapHandle* pBitmap, BitmapHandle* pOutBitmap,
                                              uint8_t* pRowBuffer, uint32_t uRow, int32_t nLines,
                                              uint32_t uFlags, const FILEREADCALLBACK& pfnCallback,
                                              void* pUserData, SAVEFILESTRUCT* pSaveFile)>;
// SaveFileClean(pBitmap, ppOutBitmap, puFlags, ppRowBuffer, pSaveFile): releases what SaveFileInit
// gave, after its success or failure, and sets *ppOutBitmap and *ppRowBuffer to null.
using SAVEFILECLEAN =
    std::function<void(BitmapHandle* pBitmap, BitmapHandle** ppOutBitmap, uint32_t* puFlags,
                       uint8_t** ppRowBuffer, SAVEFILESTRUCT* pSaveFile)>;

// The framework's ready-made save delegates. They deliver the source bitmap's rows at the depth
// asked for; only the source's own depth is offered: SaveFileInit refuses another depth with -27
// (and a null or malformed source bitmap, or nLines < 1, with -40); it gives the source's palette
// as aOutPalette. SaveFileGetRows gives -40 for rows outside the bitmap, a null buffer or output
// bitmap, or a source whose rows no longer match the output bitmap.
int32_t SaveFileInit(BitmapHandle* pBitmap, BitmapHandle** ppOutBitmap, int32_t nBits,
                     uint32_t* puFlags, uint8_t** ppRowBuffer, int32_t nLines,
                     const FILEREADCALLBACK& pfnCallback, void* pUserData,
                     SAVEFILESTRUCT* pSaveFile);
int32_t SaveFileGetRows(BitmapHandle* pBitmap, BitmapHandle* pOutBitmap, uint8_t* pRowBuffer,
                        uint32_t uRow, int32_t nLines, uint32_t uFlags,
                        const FILEREADCALLBACK& pfnCallback, void* pUserData,
                        SAVEFILESTRUCT* pSaveFile);
void SaveFileClean(BitmapHandle* pBitmap, BitmapHandle** ppOutBitmap, uint32_t* puFlags,
                   uint8_t** ppRowBuffer, SAVEFILESTRUCT* pSaveFile);

// A ready-made row callback for loads: copies each row into pBitmap's pixels, at picture row nRow
// counted from the top (so a BOTTOM_LEFT bitmap gets it at stored row Height - 1 - nRow). Gives 1,
// or -40 when the row does not fit the bitmap.
int32_t StoreRowCallback(FILEINFO* pFileInfo, BitmapHandle* pBitmap, uint8_t* pRow, uint32_t uFlags,
                         int32_t nRow, int32_t nLines, void* pUserData);

// The common base of dispatch records, so that an operation given a record can tell its kind.
struct DispatchRecord {
  DispatchRecord() = default;
  DispatchRecord(const DispatchRecord&) = default;
  DispatchRecord& operator=(const DispatchRecord&) = default;
  virtual ~DispatchRecord();
};

// What a load filter is given. Not owned: every pointer belongs to the host.
struct LOADDISPATCH : DispatchRecord {
  FILEINFO* pFileInfo = nullptr;                // Format selects the filter; passed to callbacks
  const char* pszFile = nullptr;                // file to read
  KernelCodecsRedirects* pRedirects = nullptr;  // stream operations
  BitmapHandle* pBitmap = nullptr;              // target, created by the host at the image's size
  FILEREADCALLBACK pfnCallback;                 // takes each row
  void* pUserData = nullptr;                    // passed to every callback
  LOADFILEOPTION* pLoadFileOption = nullptr;    // optional
  bool bUseLoadInfo = false;
  LOADINFO* pLoadInfo = nullptr;  // optional; read when bUseLoadInfo is true
  ~LOADDISPATCH() override;
};

// What a save filter is given. The delegates start as the framework's ready-made ones.
struct SAVEDISPATCH : DispatchRecord {
  int32_t nBits = 0;                            // depth of the file
  uint32_t uFlags = 0;                          // in and out of SaveFileInit
  BitmapHandle* pBitmap = nullptr;              // source bitmap
  const char* pszFile = nullptr;                // file to create
  KernelCodecsRedirects* pRedirects = nullptr;  // stream operations
  SAVEFILEINIT SaveFileInit = Corvane::Kernel::Codecs::SaveFileInit;
  SAVEFILEGETROWS SaveFileGetRows = Corvane::Kernel::Codecs::SaveFileGetRows;
  SAVEFILECLEAN SaveFileClean = Corvane::Kernel::Codecs::SaveFileClean;
  FILEREADCALLBACK pfnCallback;               // passed to the delegates
  void* pUserData = nullptr;                  // passed to the delegates
  SAVEFILEOPTION* pSaveFileOption = nullptr;  // optional
  ~SAVEDISPATCH() override;
};

}  // namespace Corvane::Kernel::Codecs

#endif
