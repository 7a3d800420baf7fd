// The allocation gate shared by the global memory blocks and the scratch heap, and the scratch
// heap itself. Every request for new memory passes allocation_allowed(), which the test hooks of
// abic/global_memory_testing.h can make refuse a chosen request.
#ifndef ABIC_PLATFORM_ALLOCATION_H
#define ABIC_PLATFORM_ALLOCATION_H

#include <cstddef>
#include <cstdint>

namespace abic::platform {

// Counts one allocation request; false when the armed failure falls on it.
bool allocation_allowed();

// Fills bytes [0, size) with the poison pattern when poisoning is on.
void poison(void* p, size_t size);

// A heap buffer of `size` bytes (a 0-byte request gets a buffer too), or nullptr. Not cleared.
uint8_t* scratch_alloc(size_t size);
void scratch_free(uint8_t* p);

// Owns one scratch buffer for the length of a scope.
class ScratchBuffer {
 public:
  ScratchBuffer() = default;
  explicit ScratchBuffer(size_t size) : p_(scratch_alloc(size)) {}
  ~ScratchBuffer() { scratch_free(p_); }
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;
  ScratchBuffer(ScratchBuffer&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  ScratchBuffer& operator=(ScratchBuffer&& other) noexcept {
    if (this != &other) {
      scratch_free(p_);
      p_ = other.p_;
      other.p_ = nullptr;
    }
    return *this;
  }

  uint8_t* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  uint8_t* p_ = nullptr;
};

}  // namespace abic::platform

#endif
