// The base class of every codec the framework loads.
#ifndef CORVANE_INTERFACES_H
#define CORVANE_INTERFACES_H

#include <cstdint>

#include <corvane/codecs.h>

namespace Corvane::Kernel::Codecs::Interfaces {

// The host creates a codec and calls fltLoad with a LOADDISPATCH or fltSave with a SAVEDISPATCH,
// and takes the result code. The base handles no file format: both operations give -9.
class DefaultCodec {
 public:
  DefaultCodec() = default;
  DefaultCodec(const DefaultCodec&) = default;
  DefaultCodec& operator=(const DefaultCodec&) = default;
  virtual ~DefaultCodec();

  virtual int32_t fltLoad(DispatchRecord* pDispatch);
  virtual int32_t fltSave(DispatchRecord* pDispatch);
};

}  // namespace Corvane::Kernel::Codecs::Interfaces

#endif
