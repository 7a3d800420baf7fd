#include <corvane/pixel_store.h>

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace Corvane::Kernel {

namespace {

constexpr size_t kSmallPage = size_t{4} << 10;
constexpr size_t kHugePage = size_t{2} << 20;
// Below kMapFrom a mapping of its own costs more in system calls than its pages save.
// Under AddressSanitizer every size comes from the heap, whose bounds it checks; a mapping's
// rounding to whole pages would hide an overrun from it.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kMapFrom = SIZE_MAX;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kMapFrom = SIZE_MAX;
#else
constexpr size_t kMapFrom = size_t{1} << 20;
#endif
#else
constexpr size_t kMapFrom = size_t{1} << 20;
#endif

size_t RoundUp(size_t n, size_t unit) {
  return (n + unit - 1) / unit * unit;
}

struct Memory {
  uint8_t* data;
  size_t capacity;
  bool mapped;
};

// `size` bytes or more, all 0 (1 byte for a 0-byte request); data is nullptr on failure.
Memory Allocate(size_t size) {
  if (size >= kMapFrom && size <= PixelStore::max_size()) {
    // Whole huge pages, unless the part after the last whole one is small: that part is left to
    // small pages rather than rounded up to a huge page that would stay mostly unused.
    const size_t tail = size % kHugePage;
    const size_t length =
        tail == 0 || tail >= kHugePage / 2 ? RoundUp(size, kHugePage) : RoundUp(size, kSmallPage);
    const size_t slack = kHugePage - kSmallPage;
    void* raw =
        mmap(nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw != MAP_FAILED) {
      auto* start = static_cast<uint8_t*>(raw);
      const uintptr_t at = reinterpret_cast<uintptr_t>(start);
      const size_t head = RoundUp(at, kHugePage) - at;
      // Give back the pages before the boundary and after the store.
      if (head != 0) munmap(start, head);
      if (slack - head != 0) munmap(start + head + length, slack - head);
      // Only advice: without transparent huge pages the mapping works with small pages.
      madvise(start + head, length, MADV_HUGEPAGE);
      return {start + head, length, true};
    }
  }
  const size_t bytes = size != 0 ? size : 1;
  auto* p = static_cast<uint8_t*>(std::calloc(bytes, 1));
  return {p, p != nullptr ? bytes : 0, false};
}

void Release(uint8_t* data, size_t capacity, bool mapped) noexcept {
  if (data == nullptr) return;
  if (mapped) {
    munmap(data, capacity);
  } else {
    std::free(data);
  }
}

}  // namespace

size_t PixelStore::max_size() noexcept {
  // Room for the rounding to whole pages and the alignment slack.
  return SIZE_MAX / 2;
}

PixelStore::PixelStore(size_t size) {
  if (size == 0) return;
  if (size > max_size()) throw std::bad_alloc();
  const Memory m = Allocate(size);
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
    clear();
    swap(other);
  }
  return *this;
}

PixelStore::~PixelStore() {
  Release(data_, capacity_, mapped_);
}

void PixelStore::resize(size_t n) {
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
