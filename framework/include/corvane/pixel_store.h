// The pixel store of a bitmap: one contiguous array of bytes, with the parts of a vector that
// bitmaps are used through.
//
// The memory is the platform's page memory (platform/page_memory.h): a store of 1 MiB or more is
// an anonymous mapping of its own, placed on a 2 MiB boundary and advised for transparent huge
// pages, so that filling a page-sized bitmap costs a handful of page faults instead of a thousand.
// A new store reads as all 0 without a pass over it: the mapping's fresh pages are zero, and a
// smaller store comes zeroed from the heap. Bytes that a resize adds are 0 as well.
#ifndef CORVANE_PIXEL_STORE_H
#define CORVANE_PIXEL_STORE_H

#include <cstddef>
#include <cstdint>

namespace Corvane::Kernel {

class PixelStore {
 public:
  PixelStore() noexcept = default;
  // `size` bytes, all 0. Throws std::bad_alloc when the memory cannot be had.
  explicit PixelStore(size_t size);
  PixelStore(const PixelStore& other);
  PixelStore& operator=(const PixelStore& other);
  PixelStore(PixelStore&& other) noexcept;
  PixelStore& operator=(PixelStore&& other) noexcept;
  ~PixelStore();

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // The largest size a store can be asked for.
  static size_t max_size() noexcept;

  uint8_t* data() noexcept { return data_; }
  const uint8_t* data() const noexcept { return data_; }
  uint8_t* begin() noexcept { return data_; }
  uint8_t* end() noexcept { return data_ + size_; }
  const uint8_t* begin() const noexcept { return data_; }
  const uint8_t* end() const noexcept { return data_ + size_; }
  uint8_t& operator[](size_t i) noexcept { return data_[i]; }
  const uint8_t& operator[](size_t i) const noexcept { return data_[i]; }

  // Keeps the first min(size, n) bytes; bytes added after them are 0. Throws std::bad_alloc.
  void resize(size_t n);
  // Gives the memory back; the store becomes empty.
  void clear() noexcept;

  friend bool operator==(const PixelStore& a, const PixelStore& b) noexcept;

 private:
  void swap(PixelStore& other) noexcept;

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool mapped_ = false;
};

}  // namespace Corvane::Kernel

#endif
