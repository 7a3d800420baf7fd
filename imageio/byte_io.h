// Buffered byte input and output: big reads and writes on file descriptors or memory, with the
// hot accessors inline.
#ifndef ABIC_IMAGEIO_BYTE_IO_H
#define ABIC_IMAGEIO_BYTE_IO_H

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace abic::imageio {

// Bytes from a memory buffer or from a file descriptor, read in large blocks.
class ByteSource {
 public:
  // Small enough to stay in the cache and to cost few page faults; larger reads bypass it.
  static constexpr size_t kBlock = size_t{64} << 10;

  // Reads `size` bytes at `data`, which must outlive the source.
  ByteSource(const uint8_t* data, size_t size);
  // Reads from `fd` (not closed here). `name` is used in messages. The total size is known when
  // fd is a regular file.
  ByteSource(int fd, std::string name);

  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // Next byte, or -1 at the end of the data (or after a read error, see error()).
  int get() {
    if (cur_ == end_ && !refill()) return -1;
    return *cur_++;
  }
  int peek() {
    if (cur_ == end_ && !refill()) return -1;
    return *cur_;
  }
  // Makes at least n bytes (n <= kBlock) available at data() unless the input ends first;
  // returns how many are available.
  size_t fill(size_t n);
  const uint8_t* data() const { return cur_; }
  size_t available() const { return static_cast<size_t>(end_ - cur_); }
  void skip(size_t n) { cur_ += n; }  // n <= available()

  // Copies up to n bytes to dst; returns how many there were.
  size_t read(uint8_t* dst, size_t n);

  // Bytes still to come when the total is known, else -1.
  int64_t remaining() const;
  // Bytes consumed so far.
  uint64_t position() const { return consumed_before_ + static_cast<uint64_t>(cur_ - begin_); }

  // Empty, or the reason the last refill failed (a read error, not the end of the data).
  const std::string& error() const { return error_; }
  const std::string& name() const { return name_; }

  // The whole input for a reader that needs random access (TIFF), from the start of the source:
  // a memory source gives its bytes; a source on a regular file gives its descriptor and the
  // file offset where the source began; any other descriptor (a pipe) is read to its end into
  // `rest`, which then holds the bytes. Call before consuming anything. Returns an empty string
  // or the reason of a read error.
  struct Whole {
    const uint8_t* data = nullptr;  // the bytes, when in memory
    uint64_t size = 0;
    int fd = -1;  // else read with pread at base + offset
    int64_t base = 0;
  };
  std::string whole(Whole& whole, std::vector<uint8_t>& rest);

 private:
  bool refill();

  const uint8_t* begin_ = nullptr;
  const uint8_t* cur_ = nullptr;
  const uint8_t* end_ = nullptr;
  int fd_ = -1;
  bool at_end_ = false;
  int64_t total_ = -1;
  int64_t start_ = -1;  // file offset where a source on a regular file began
  uint64_t consumed_before_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;  // kBlock bytes, not cleared
  std::string name_;
  std::string error_;
};

// Bytes to a file descriptor through a large buffer, or gathered in memory.
class ByteSink {
 public:
  // Small enough to stay in the cache and to cost few page faults; larger writes bypass it.
  static constexpr size_t kBlock = size_t{64} << 10;

  // Gathers everything in memory (see bytes()).
  ByteSink();
  // Writes to fd (not closed here).
  explicit ByteSink(int fd);

  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;

  void put(uint8_t c) {
    if (pos_ == kBlock) flush_block();
    buffer_[pos_++] = c;
  }
  void write(const void* data, size_t n);
  void write(const std::string& s) { write(s.data(), s.size()); }
  // Writes n bytes from where they lie, without copying them: data must stay valid and unchanged
  // until the next flush(). Pieces that follow one another in memory go out as one, and many
  // pieces go out in one system call. A memory sink copies them.
  void write_in_place(const void* data, size_t n);
  // Room for at least n bytes (n <= kBlock) at the returned address; commit what was written.
  uint8_t* reserve(size_t n) {
    if (kBlock - pos_ < n) flush_block();
    return buffer_.get() + pos_;
  }
  void commit(size_t n) { pos_ += n; }

  // Writes out what is buffered. Returns false after any write error.
  bool flush();
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // The bytes gathered by a memory sink (after flush()).
  const std::vector<uint8_t>& bytes() const { return memory_; }

 private:
  // Pieces per system call, and bytes held in place before they are written.
  static constexpr size_t kPieces = 1024;
  static constexpr size_t kInPlaceBytes = size_t{16} << 20;

  // Records the buffered bytes since the last piece as a piece of their own.
  void close_segment();
  // Writes every piece and empties the buffer.
  void flush_block();

  int fd_ = -1;
  std::unique_ptr<uint8_t[]> buffer_;  // kBlock bytes, not cleared
  size_t pos_ = 0;
  size_t segment_ = 0;          // start of the buffered bytes not yet in pending_
  std::vector<iovec> pending_;  // what flush_block writes, in order
  size_t pending_bytes_ = 0;    // bytes of pending_ held in place
  std::vector<uint8_t> memory_;
  std::string error_;
};

// Reads a whole file ("-" for standard input) into memory, but no more than `limit` bytes of it:
// the rest is left unread. Returns an empty string or the reason.
std::string read_whole_file(const std::string& path, std::vector<uint8_t>& bytes,
                            int64_t limit = INT64_MAX);

// The same from an open descriptor (not closed here), named `name` in messages.
std::string read_whole_descriptor(int fd, const std::string& name, std::vector<uint8_t>& bytes,
                                  int64_t limit = INT64_MAX);

// Writes all of `size` bytes to fd; returns an empty string or the reason.
std::string write_all(int fd, const void* data, size_t size);
// Writes every piece to fd, in order, many per system call; the pieces are used up. Returns an
// empty string or the reason.
std::string write_all(int fd, std::vector<iovec>& pieces);

}  // namespace abic::imageio

#endif
