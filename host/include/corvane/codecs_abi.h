// The ABIC codec of the framework: the codec class the host creates, its load and save filters,
// and its buffer operations on raster buffers. Built as the plug-in library Corvane.Codecs.Abi.
#ifndef CORVANE_CODECS_ABI_H
#define CORVANE_CODECS_ABI_H

#include <cstdint>

#include <corvane/codecs.h>
#include <corvane/interfaces.h>
#include <corvane/raster_buffer.h>

namespace Corvane::Kernel::Codecs {

// Stateless; every call stands alone, and distinct calls may run at the same time.
class Codec : public Interfaces::DefaultCodec {
 public:
  Codec();

  // Hands a LOADDISPATCH to fltLoadABC and gives its result; -40 for anything else (null too).
  int32_t fltLoad(DispatchRecord* pDispatch) override;
  // Hands a SAVEDISPATCH to fltSaveABC and gives its result; -40 for anything else (null too).
  int32_t fltSave(DispatchRecord* pDispatch) override;

  // Decodes the ABIC data in inputData into a raster of nWidth x nHeight pixels, rows aligned to
  // nAlign bytes, bi-level or 4-bit grey. An array input gives a new array of exactly the raster's
  // size; a pointer input gives the global memory block itself, which the caller then owns
  // (GlobalUnlock and GlobalFree on GlobalHandle of its address).
  //
  // A negative Length reads as empty data, as in the raw decode: every row decodes from zeros.
  // Throws ArgumentException (parameter "inputData") unless exactly one of ArrayBuffer and
  // PointerBuffer is set, or when an array input's Length is larger than the array (Length 0
  // means the whole array); ArgumentException naming "nAlign", "nWidth" or "nHeight" for
  // nAlign < 1 or negative sizes; RasterException for every failing result of the coder (no
  // memory, or a coder failure), after releasing any block it left.
  RasterBuffer CV_DecodeABIC(const RasterBuffer& inputData, int32_t nAlign, int32_t nWidth,
                             int32_t nHeight, bool bBiLevel);

  // Encodes the raster in inputData (its shape given by nAlign, nWidth, nHeight and bBiLevel) into
  // ABIC data. An array input gives a new array exactly as long as the data; a pointer input gives
  // the global memory block itself (its capacity at least the data's length, normally the coded
  // raster's size), with Length the data's length. An array input must hold the whole raster:
  // the array's size is checked against the raster's size, and its Length plays no part in an
  // encode; a pointer input is trusted to. Exceptions as for CV_DecodeABIC.
  RasterBuffer CV_EncodeABIC(const RasterBuffer& inputData, int32_t nAlign, int32_t nWidth,
                             int32_t nHeight, bool bBiLevel);
};

// The load filter: reads the file that pDispatch names whole, decodes it at the target bitmap's
// size and depth and hands its rows to the row callback.
int32_t fltLoadABC(LOADDISPATCH* pDispatch);
// Reads the whole stream fd and decodes it; *ppOutBuffer receives the decoded block, or null.
int32_t LoadAbicData(LOADDISPATCH* pDispatch, StreamHandle fd, uint8_t** ppOutBuffer);
// The save filter: gathers the source bitmap's rows through the save delegates, encodes them and
// writes the code string to a newly created file.
int32_t fltSaveABC(SAVEDISPATCH* pDispatch);

}  // namespace Corvane::Kernel::Codecs

#endif
