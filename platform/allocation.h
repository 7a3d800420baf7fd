// The allocation gate shared by the global memory blocks and the scratch heap, and the scratch
// heap itself. Every request for new memory passes allocation_allowed(), which the test hooks of
// abic/global_memory_testing.h can make refuse a chosen request.
#ifndef ABIC_PLATFORM_ALLOCATION_H
#define ABIC_PLATFORM_ALLOCATION_H

#include <cstddef>
#include <cstdint>

#include <abic/global_memory.h>
#include "page_memory.h"

namespace abic::platform {

// Counts one allocation request of `bytes` bytes; false when the armed failure falls on it.
bool allocation_allowed(size_t bytes);

// Fills bytes [0, size) with the poison pattern when poisoning is on.
void poison(void* p, size_t size);

// A scratch buffer of `size` bytes (a 0-byte request gets a buffer too); data is nullptr on
// failure. Not cleared.
PageMemory scratch_alloc(size_t size);
void scratch_free(const PageMemory& memory);

// GlobalAlloc for a block whose bytes are all 0 from the start. Counts as one allocation, like
// GlobalAlloc, and is never poisoned: its content is defined.
HGLOBAL global_alloc_zeroed(uint32_t flags, size_t bytes);

// Owns one scratch buffer for the length of a scope.
class ScratchBuffer {
 public:
  ScratchBuffer() = default;
  explicit ScratchBuffer(size_t size) : m_(scratch_alloc(size)) {}
  ~ScratchBuffer() { scratch_free(m_); }
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;
  ScratchBuffer(ScratchBuffer&& other) noexcept : m_(other.m_) { other.m_ = PageMemory(); }
  ScratchBuffer& operator=(ScratchBuffer&& other) noexcept {
    if (this != &other) {
      scratch_free(m_);
      m_ = other.m_;
      other.m_ = PageMemory();
    }
    return *this;
  }

  uint8_t* get() const { return m_.data; }
  explicit operator bool() const { return m_.data != nullptr; }

 private:
  PageMemory m_;
};

}  // namespace abic::platform

#endif
