#include "page_memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace abic::platform {

namespace {

constexpr size_t kSmallPage = size_t{4} << 10;
constexpr size_t kHugePage = size_t{2} << 20;
// Below kMapFrom a mapping of its own costs more in system calls than its pages save.
constexpr size_t kMapFrom = kPageMemoryHeapOnly ? SIZE_MAX : size_t{1} << 20;

size_t round_up(size_t n, size_t unit) {
  return (n + unit - 1) / unit * unit;
}

// A mapping of `length` bytes (a multiple of the small page) starting on a huge-page boundary, or
// nullptr.
uint8_t* map_aligned(size_t length) {
  const size_t slack = kHugePage - kSmallPage;
  if (length > SIZE_MAX - slack) return nullptr;
  void* raw =
      mmap(nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto* start = static_cast<uint8_t*>(raw);
  const uintptr_t at = reinterpret_cast<uintptr_t>(start);
  const size_t head = round_up(at, kHugePage) - at;
  // Give back the pages before the boundary and after the block.
  if (head != 0) munmap(start, head);
  if (slack - head != 0) munmap(start + head + length, slack - head);
  return start + head;
}

}  // namespace

PageMemory page_alloc(size_t size, bool zeroed, PageUse use) {
  PageMemory m;
  if (size >= kMapFrom && size <= SIZE_MAX / 2) {
    // Whole huge pages, unless the part after the last whole one is small: that part is left to
    // small pages rather than rounded up to a huge page that would stay mostly unused.
    const size_t tail = size % kHugePage;
    const size_t length =
        tail == 0 || tail >= kHugePage / 2 ? round_up(size, kHugePage) : round_up(size, kSmallPage);
    uint8_t* p = map_aligned(length);
    if (p != nullptr) {
      // Only advice: without transparent huge pages the mapping works with small pages.
      if (use == PageUse::dense) madvise(p, length, MADV_HUGEPAGE);
      m.data = p;
      m.capacity = length;
      m.mapped = true;
      return m;
    }
  }
  const size_t bytes = size != 0 ? size : 1;
  m.data = static_cast<uint8_t*>(zeroed ? std::calloc(bytes, 1) : std::malloc(bytes));
  if (m.data != nullptr) m.capacity = bytes;
  return m;
}

void page_free(const PageMemory& memory) {
  if (memory.data == nullptr) return;
  if (memory.mapped) {
    munmap(memory.data, memory.capacity);
  } else {
    std::free(memory.data);
  }
}

}  // namespace abic::platform
