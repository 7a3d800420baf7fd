// The memory behind the global memory blocks and the scratch buffers.
//
// A request of 1 MiB or more gets an anonymous mapping of its own, placed on a 2 MiB boundary and,
// unless it is to be used sparsely, advised for transparent huge pages: filling it then costs one
// page fault per 2 MiB instead of one per 4 KiB, and those faults are most of the time it takes to
// fill a fresh page. A fresh mapping reads as zero, so a request for zeroed memory costs nothing
// more. Smaller requests come from the heap.
#ifndef ABIC_PLATFORM_PAGE_MEMORY_H
#define ABIC_PLATFORM_PAGE_MEMORY_H

#include <cstddef>
#include <cstdint>

namespace abic::platform {

// True under AddressSanitizer: every request then comes from the heap, whose bounds it checks; a
// mapping's rounding to whole pages would hide an overrun from it. The one place that asks.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPageMemoryHeapOnly = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kPageMemoryHeapOnly = true;
#else
inline constexpr bool kPageMemoryHeapOnly = false;
#endif
#else
inline constexpr bool kPageMemoryHeapOnly = false;
#endif

struct PageMemory {
  uint8_t* data = nullptr;
  size_t capacity = 0;  // bytes usable at data, at least the size asked for
  bool mapped = false;  // a mapping of its own, else a heap buffer
};

// How the memory will be used.
enum class PageUse {
  dense,   // filled (nearly) whole: a mapping is advised for huge pages
  sparse,  // sized for the worst case and mostly left untouched, like an output buffer: a huge
           // page would be faulted in, zeroed and counted whole for the few bytes written
};

// At least `size` bytes (a 0-byte request gets 1), all 0 when `zeroed`, else with undefined
// content; data is nullptr when no memory is left.
PageMemory page_alloc(size_t size, bool zeroed, PageUse use = PageUse::dense);
// Gives back what page_alloc gave; an empty PageMemory is ignored.
void page_free(const PageMemory& memory);

}  // namespace abic::platform

#endif
