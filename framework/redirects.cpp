// Stream operations over real files, with the open modes, access and sharing of the framework.
#include <corvane/redirects.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

namespace Corvane::Kernel::Codecs {

namespace {

// Sharing is kept with advisory open-file-description locks on bytes far past any real data. Each
// open stream marks what it does (read, write) and what it refuses to share, each mark a lock on
// its own byte inside one range per meaning, so marks never conflict among themselves; an open
// looks for other streams' marks in the whole range. Marks go first and the checks after, so two
// opens racing for conflicting uses both fail rather than both succeed.
enum Mark { kHasRead = 0, kHasWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };

constexpr int64_t kRangeBits = 44;
constexpr int64_t kRangeSize = int64_t{1} << kRangeBits;
constexpr int64_t kMarksStart = std::numeric_limits<int64_t>::max() - 5 * kRangeSize;

int64_t RangeStart(Mark mark) {
  return kMarksStart + static_cast<int64_t>(mark) * kRangeSize;
}

// The byte of this stream within a range: unique among the live streams of all processes, since
// process ids stay below 2^22 and descriptors below 2^20 on the systems this runs on.
int64_t SlotOf(int fd) {
  const int64_t pid = static_cast<int64_t>(getpid()) & ((int64_t{1} << 22) - 1);
  return (pid << 20) | (static_cast<int64_t>(fd) & ((int64_t{1} << 20) - 1));
}

#if defined(F_OFD_SETLK) && defined(F_OFD_GETLK)

// Sets this stream's mark; false when the system keeps no such locks here.
bool SetMark(int fd, Mark mark, bool canRead) {
  struct flock lock {};
  lock.l_type = canRead ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = RangeStart(mark) + SlotOf(fd);
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// True when another stream holds a mark of this meaning on the file.
bool OthersHold(int fd, Mark mark) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = RangeStart(mark);
  lock.l_len = kRangeSize;
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

// Marks the stream and checks it against the others; false on a sharing conflict.
bool ClaimSharing(int fd, bool read, bool write, bool shareRead, bool shareWrite) {
  bool marked = true;
  if (read) marked = SetMark(fd, kHasRead, read) && marked;
  if (write) marked = SetMark(fd, kHasWrite, read) && marked;
  if (!shareRead) marked = SetMark(fd, kDeniesRead, read) && marked;
  if (!shareWrite) marked = SetMark(fd, kDeniesWrite, read) && marked;
  if (!marked) return true;  // no locks on this file system: sharing is not enforced
  if (read && OthersHold(fd, kDeniesRead)) return false;
  if (write && OthersHold(fd, kDeniesWrite)) return false;
  if (!shareRead && OthersHold(fd, kHasRead)) return false;
  if (!shareWrite && OthersHold(fd, kHasWrite)) return false;
  return true;
}

#else

bool ClaimSharing(int, bool, bool, bool, bool) {
  return true;
}

#endif

}  // namespace

KernelCodecsRedirects::~KernelCodecsRedirects() = default;

StreamHandle KernelCodecsRedirects::Open(const char* name, int32_t mode, int32_t access,
                                         int32_t share) {
  if (name == nullptr || share < SHARE_NONE || share > SHARE_READ_WRITE) return INVALID_STREAM;
  int flags = O_CLOEXEC;
  switch (access) {
    case ACCESS_READ:
      flags |= O_RDONLY;
      break;
    case ACCESS_WRITE:
      flags |= O_WRONLY;
      break;
    case ACCESS_READ_WRITE:
      flags |= O_RDWR;
      break;
    default:
      return INVALID_STREAM;
  }
  bool truncate = false;
  switch (mode) {
    case OPEN_CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    case OPEN_CREATE_ALWAYS:
      // Emptied only once the sharing check has passed, so a refused open changes nothing.
      flags |= O_CREAT;
      truncate = true;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    default:
      return INVALID_STREAM;
  }
  if (truncate && access == ACCESS_READ) return INVALID_STREAM;  // cannot empty a read-only stream

  int fd;
  do {
    fd = ::open(name, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return INVALID_STREAM;

  struct stat info {};
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return INVALID_STREAM;
  }
  const bool read = (access & ACCESS_READ) != 0;
  const bool write = (access & ACCESS_WRITE) != 0;
  if (!ClaimSharing(fd, read, write, (share & SHARE_READ) != 0, (share & SHARE_WRITE) != 0) ||
      fd > std::numeric_limits<StreamHandle>::max()) {
    ::close(fd);
    return INVALID_STREAM;
  }
  if (truncate && ftruncate(fd, 0) != 0) {
    ::close(fd);
    return INVALID_STREAM;
  }
  return static_cast<StreamHandle>(fd);
}

int64_t KernelCodecsRedirects::Seek(StreamHandle stream, int64_t offset, int32_t origin) {
  int whence;
  switch (origin) {
    case SEEK_FROM_START:
      whence = SEEK_SET;
      break;
    case SEEK_FROM_CURRENT:
      whence = SEEK_CUR;
      break;
    case SEEK_FROM_END:
      whence = SEEK_END;
      break;
    default:
      return -1;
  }
  if (stream < 0) return -1;
  static_assert(sizeof(off_t) == 8, "64-bit file offsets are needed");
  const off_t position = ::lseek(stream, static_cast<off_t>(offset), whence);
  return position < 0 ? -1 : static_cast<int64_t>(position);
}

int32_t KernelCodecsRedirects::Read(StreamHandle stream, void* buffer, int32_t count) {
  if (stream < 0 || count < 0 || (buffer == nullptr && count > 0)) return -1;
  auto* bytes = static_cast<uint8_t*>(buffer);
  int32_t moved = 0;
  while (moved < count) {
    const ssize_t got = ::read(stream, bytes + moved, static_cast<size_t>(count - moved));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return moved > 0 ? moved : -1;
    if (got == 0) break;  // end of file
    moved += static_cast<int32_t>(got);
  }
  return moved;
}

int32_t KernelCodecsRedirects::Write(StreamHandle stream, const void* buffer, int32_t count) {
  if (stream < 0 || count < 0 || (buffer == nullptr && count > 0)) return -1;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  int32_t moved = 0;
  while (moved < count) {
    const ssize_t put = ::write(stream, bytes + moved, static_cast<size_t>(count - moved));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return moved > 0 ? moved : -1;
    moved += static_cast<int32_t>(put);
  }
  return moved;
}

int32_t KernelCodecsRedirects::Close(StreamHandle stream) {
  if (stream < 0) return 0;
  // The descriptor is gone after close even when it reports EINTR, so it is never retried.
  return ::close(stream) == 0 || errno == EINTR ? 1 : 0;
}

}  // namespace Corvane::Kernel::Codecs
