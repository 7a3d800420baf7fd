/*
 * Each store owns one block of page memory, and its pointer, capacity and mapped flag travel
 * together because page_free takes all three. The sizing constructor is the one place that
 * allocates; copying and growing go through it and then swap, so a failed allocation leaves the
 * target unchanged.
 */
#include <corvane/pixel_store.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "../platform/page_memory.h"

namespace Corvane::Kernel {

namespace {

using abic::platform::page_alloc;
using abic::platform::page_free;
using abic::platform::PageMemory;
using abic::platform::PageUse;

void Release(uint8_t* data, size_t capacity, bool mapped) noexcept {
  page_free(PageMemory{data, capacity, mapped});
}

}  // namespace

size_t PixelStore::max_size() noexcept {
  // Room for the page memory's rounding to whole pages and its alignment slack.
  return SIZE_MAX / 2;
}

PixelStore::PixelStore(size_t size) {
  if (size == 0) return;
  if (size > max_size()) throw std::bad_alloc();
  const PageMemory m = page_alloc(size, /*zeroed=*/true, PageUse::dense);
  if (m.data == nullptr) throw std::bad_alloc();
  data_ = m.data;
  size_ = size;
  capacity_ = m.capacity;
  mapped_ = m.mapped;
}

PixelStore::PixelStore(const PixelStore& other) : PixelStore(other.size_) {
  if (size_ != 0) std::memcpy(data_, other.data_, size_);
}

PixelStore& PixelStore::operator=(const PixelStore& other) {
  if (this != &other) {
    PixelStore copy(other);
    swap(copy);
  }
  return *this;
}

PixelStore::PixelStore(PixelStore&& other) noexcept {
  swap(other);
}

PixelStore& PixelStore::operator=(PixelStore&& other) noexcept {
  if (this != &other) {
    // Emptying this store first means the swap leaves the other one empty instead of handing it
    // the old block.
    clear();
    swap(other);
  }
  return *this;
}

PixelStore::~PixelStore() {
  Release(data_, capacity_, mapped_);
}

void PixelStore::resize(size_t n) {
  // Shrinking keeps the block and its old bytes, so growing again within the capacity must clear
  // them: from 100 to 40 and then to 80, bytes 40 to 79 are set to 0.
  if (n <= capacity_) {
    if (n > size_) std::memset(data_ + size_, 0, n - size_);
    size_ = n;
    return;
  }
  PixelStore grown(n);
  if (size_ != 0) std::memcpy(grown.data_, data_, size_);
  swap(grown);
}

void PixelStore::clear() noexcept {
  Release(data_, capacity_, mapped_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  mapped_ = false;
}

void PixelStore::swap(PixelStore& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  std::swap(mapped_, other.mapped_);
}

bool operator==(const PixelStore& a, const PixelStore& b) noexcept {
  return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
}

}  // namespace Corvane::Kernel
