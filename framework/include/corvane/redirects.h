// The framework's stream operations over real files, through which codecs reach their files.
#ifndef CORVANE_REDIRECTS_H
#define CORVANE_REDIRECTS_H

#include <cstdint>

namespace Corvane::Kernel::Codecs {

// A stream is a small non-negative integer; INVALID_STREAM stands for none.
using StreamHandle = int32_t;
inline constexpr StreamHandle INVALID_STREAM = -1;

// Open modes.
inline constexpr int32_t OPEN_CREATE_NEW = 1;     // create; fail when the file exists
inline constexpr int32_t OPEN_CREATE_ALWAYS = 2;  // create, replacing (emptying) one that exists
inline constexpr int32_t OPEN_EXISTING = 3;       // open a file that exists
inline constexpr int32_t OPEN_ALWAYS = 4;         // open, creating the file when it is missing
// Access, what this stream may do.
inline constexpr int32_t ACCESS_READ = 1;
inline constexpr int32_t ACCESS_WRITE = 2;
inline constexpr int32_t ACCESS_READ_WRITE = 3;
// Share, what other streams on the same file may do while this one is open (a bit set).
inline constexpr int32_t SHARE_NONE = 0;
inline constexpr int32_t SHARE_READ = 1;
inline constexpr int32_t SHARE_WRITE = 2;
inline constexpr int32_t SHARE_READ_WRITE = 3;
// Seek origins.
inline constexpr int32_t SEEK_FROM_START = 0;
inline constexpr int32_t SEEK_FROM_CURRENT = 1;
inline constexpr int32_t SEEK_FROM_END = 2;

// Stream operations on real files. Every operation is virtual so that a host can watch, redirect
// or refuse them by deriving from this class.
//
// Sharing is enforced between all streams of all processes that open files through this class
// (advisory open-file-description locks where the system has them): an open fails when another
// open stream on the file does not share an access this one asks for, or when this one would not
// share an access that another open stream already has.
class KernelCodecsRedirects {
 public:
  KernelCodecsRedirects() = default;
  KernelCodecsRedirects(const KernelCodecsRedirects&) = default;
  KernelCodecsRedirects& operator=(const KernelCodecsRedirects&) = default;
  virtual ~KernelCodecsRedirects();

  // A stream on file `name`, or INVALID_STREAM for a null name, an unknown mode, access or share
  // value, a file that cannot be opened that way, or a sharing conflict.
  virtual StreamHandle Open(const char* name, int32_t mode, int32_t access, int32_t share);
  // Moves to `offset` bytes from the origin; the new position (64-bit), or -1 on failure.
  virtual int64_t Seek(StreamHandle stream, int64_t offset, int32_t origin);
  // Moves up to `count` bytes; the bytes moved (fewer only at the end of the file or on a failure
  // part way), or -1 when nothing could be moved because of a failure or a negative count.
  virtual int32_t Read(StreamHandle stream, void* buffer, int32_t count);
  virtual int32_t Write(StreamHandle stream, const void* buffer, int32_t count);
  // Ends the stream. 1 on success, 0 for a stream that is not open.
  virtual int32_t Close(StreamHandle stream);
};

}  // namespace Corvane::Kernel::Codecs

#endif
