/*
 * Buffers bytes between a descriptor or memory and code that parses or builds them. On the input
 * side, refill tops up a window of unread bytes that fill and read consume; a read error ends the
 * input just as its real end does, so a short count needs a look at the error text. On the output
 * side, copied bytes and borrowed pieces queue up in call order until flush_block writes them with
 * one gathering write_all or appends them to memory. The last block goes out only when flush is
 * called.
 */
#include "byte_io.h"
#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace abic::imageio {

namespace {

std::string errno_text(int err) {
  return std::strerror(err);
}

}  // namespace

ByteSource::ByteSource(const uint8_t* data, size_t size)
    : begin_(data),
      cur_(data),
      end_(data + size),
      at_end_(true),
      total_(static_cast<int64_t>(size)),
      name_("input") {}

// For a regular file the total counts from the descriptor's current position, so a file of 100
// bytes already read to 30 gives start 30 and total 70. A pipe gets neither value.
ByteSource::ByteSource(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t here = lseek(fd, 0, SEEK_CUR);
    if (here >= 0 && st.st_size >= here) {
      total_ = static_cast<int64_t>(st.st_size - here);
      start_ = static_cast<int64_t>(here);
    }
  }
  buffer_.reset(new uint8_t[kBlock]);
  begin_ = cur_ = end_ = buffer_.get();
}

// Unread bytes survive a refill but move to the front, so pointers into the buffer taken earlier
// no longer hold. The buffer must have room left: with none, the read would ask for 0 bytes and
// its 0 would count as the end.
bool ByteSource::refill() {
  if (at_end_ || fd_ < 0) return false;
  // Keep what has not been consumed at the front of the buffer.
  const size_t keep = available();
  // Counted before the pointers are reset, since the distance consumed is lost afterwards.
  consumed_before_ += static_cast<uint64_t>(cur_ - begin_);
  if (keep != 0 && cur_ != buffer_.get()) std::memmove(buffer_.get(), cur_, keep);
  begin_ = cur_ = buffer_.get();
  end_ = cur_ + keep;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.get() + keep, kBlock - keep);
    if (n > 0) {
      end_ += n;
      return true;
    }
    if (n == 0) {
      at_end_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    error_ = "cannot read " + name_ + ": " + errno_text(errno);
    at_end_ = true;
    return false;
  }
}

// May give more than n; fewer means the input ended or failed. n must not exceed kBlock.
size_t ByteSource::fill(size_t n) {
  while (available() < n && refill()) {
  }
  return available();
}

size_t ByteSource::read(uint8_t* dst, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (cur_ == end_) {
      // Large reads from a descriptor go straight to the destination once the buffer is empty.
      if (fd_ >= 0 && !at_end_ && n - done >= kBlock) {
        const ssize_t got = ::read(fd_, dst + done, n - done);
        if (got > 0) {
          // These bytes never pass through the buffer, so they are added to the position here.
          consumed_before_ += static_cast<uint64_t>(got);
          done += static_cast<size_t>(got);
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error_ = "cannot read " + name_ + ": " + errno_text(errno);
        at_end_ = true;
        break;
      }
      if (!refill()) break;
    }
    const size_t take = std::min(n - done, available());
    std::memcpy(dst + done, cur_, take);
    cur_ += take;
    done += take;
  }
  return done;
}

int64_t ByteSource::remaining() const {
  if (total_ < 0) return -1;
  const int64_t left = total_ - static_cast<int64_t>(position());
  // More bytes than first measured can be read when the file grows meanwhile; the result then
  // stays at 0.
  return left < 0 ? 0 : left;
}

// Memory and regular files are described from their start, whatever has been consumed, and without
// reading. Other inputs are drained from the current position into rest, which must then outlive
// the result and stay unchanged.
std::string ByteSource::whole(Whole& whole, std::vector<uint8_t>& rest) {
  whole = Whole{};
  if (fd_ < 0) {
    whole.data = begin_;
    whole.size = static_cast<uint64_t>(end_ - begin_);
    return {};
  }
  if (start_ >= 0 && total_ >= 0) {
    whole.fd = fd_;
    whole.base = start_;
    whole.size = static_cast<uint64_t>(total_);
    return {};
  }
  rest.assign(cur_, end_);
  cur_ = end_;
  for (;;) {
    const size_t n = fill(1);
    if (n == 0) break;
    rest.insert(rest.end(), cur_, cur_ + n);
    cur_ += n;
  }
  if (!error_.empty()) return error_;
  whole.data = rest.data();
  whole.size = rest.size();
  return {};
}

ByteSink::ByteSink() : buffer_(new uint8_t[kBlock]) {}

ByteSink::ByteSink(int fd) : fd_(fd), buffer_(new uint8_t[kBlock]) {}

void ByteSink::close_segment() {
  // The piece points into the buffer, so pos_ may go back to 0 only after the pieces are written.
  if (pos_ != segment_) pending_.push_back({buffer_.get() + segment_, pos_ - segment_});
  segment_ = pos_;
}

void ByteSink::flush_block() {
  close_segment();
  if (fd_ < 0) {
    memory_.insert(memory_.end(), buffer_.get(), buffer_.get() + pos_);
  } else if (error_.empty() && !pending_.empty()) {
    // After a failed write later blocks are dropped, and the first error is kept.
    error_ = write_all(fd_, pending_);
  }
  pending_.clear();
  pending_bytes_ = 0;
  pos_ = 0;
  segment_ = 0;
}

void ByteSink::write(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n != 0) {
    if (pos_ == kBlock) flush_block();
    const size_t take = std::min(n, kBlock - pos_);
    std::memcpy(buffer_.get() + pos_, p, take);
    pos_ += take;
    p += take;
    n -= take;
  }
}

// With a descriptor the bytes are borrowed, not copied: they must stay valid and unchanged until
// the next flush.
void ByteSink::write_in_place(const void* data, size_t n) {
  if (fd_ < 0) {
    write(data, n);
    return;
  }
  if (n == 0) return;
  // Ends the run of copied bytes first, so that they are written ahead of this piece.
  close_segment();
  auto* p = const_cast<void*>(data);
  // Bytes that follow the last piece in memory extend it.
  if (!pending_.empty() &&
      static_cast<uint8_t*>(pending_.back().iov_base) + pending_.back().iov_len ==
          static_cast<uint8_t*>(p)) {
    pending_.back().iov_len += n;
  } else {
    pending_.push_back({p, n});
  }
  pending_bytes_ += n;
  if (pending_.size() >= kPieces || pending_bytes_ >= kInPlaceBytes) flush_block();
}
bool ByteSink::flush() {
  flush_block();
  return error_.empty();
}

// Uses up the caller's pieces as it goes. With pieces of 10 and 20 bytes and a write of 15, the
// first is skipped and the second becomes its last 15 bytes.
std::string write_all(int fd, std::vector<iovec>& pieces) {
  size_t first = 0;
  while (first < pieces.size()) {
    // One writev call takes at most IOV_MAX pieces.
    const int count = static_cast<int>(std::min<size_t>(pieces.size() - first, IOV_MAX));
    ssize_t n = ::writev(fd, pieces.data() + first, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_text(errno);
    }
    // Skip what was written; a partly written piece goes on from where the write stopped.
    while (first < pieces.size() && static_cast<size_t>(n) >= pieces[first].iov_len) {
      n -= static_cast<ssize_t>(pieces[first].iov_len);
      ++first;
    }
    if (n > 0) {
      pieces[first].iov_base = static_cast<uint8_t*>(pieces[first].iov_base) + n;
      pieces[first].iov_len -= static_cast<size_t>(n);
    }
  }
  return {};
}

std::string write_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size != 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_text(errno);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

std::string read_whole_file(const std::string& path, std::vector<uint8_t>& bytes, int64_t limit) {
  const bool is_stdin = path == "-";
  const int fd = is_stdin ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open " + quoted_name(path) + ": " + errno_text(errno);
  std::string error =
      read_whole_descriptor(fd, is_stdin ? std::string("standard input") : path, bytes, limit);
  // Standard input belongs to the process and stays open.
  if (!is_stdin) ::close(fd);
  return error;
}

std::string read_whole_descriptor(int fd, const std::string& name, std::vector<uint8_t>& bytes,
                                  int64_t limit) {
  ByteSource source(fd, name);
  bytes.clear();
  // An unknown size is -1, which skips the reservation.
  const int64_t known = std::min(source.remaining(), limit);
  if (known > 0) bytes.reserve(static_cast<size_t>(known));
  while (static_cast<int64_t>(bytes.size()) < limit) {
    size_t n = source.fill(1);
    if (n == 0) break;
    // With a limit of 10, 8 bytes held and 5 buffered, 2 are taken. Stopping at the limit is not
    // an error.
    n = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(n), limit - static_cast<int64_t>(bytes.size())));
    bytes.insert(bytes.end(), source.data(), source.data() + n);
    source.skip(n);
  }
  return source.error();
}

}  // namespace abic::imageio
