// Ownership of a global memory block that a raw entry point handed over, for the length of a scope.
#ifndef CORVANE_HOST_GLOBAL_BLOCK_H
#define CORVANE_HOST_GLOBAL_BLOCK_H

#include <cstdint>

#include <abic/global_memory.h>

namespace Corvane::Kernel::Codecs::detail {

// Releases a block from its address alone: the handle from GlobalHandle, then GlobalUnlock and
// GlobalFree on it.
inline void ReleaseGlobalBlock(uint8_t* address) noexcept {
  if (address == nullptr) return;
  const HGLOBAL handle = GlobalHandle(address);
  GlobalUnlock(handle);
  GlobalFree(handle);
}

// Holds the address slot a raw entry point writes, and releases whatever block it names when the
// scope ends, unless the block has been handed on with Release().
class GlobalBlock {
 public:
  GlobalBlock() = default;
  GlobalBlock(const GlobalBlock&) = delete;
  GlobalBlock& operator=(const GlobalBlock&) = delete;
  ~GlobalBlock() { ReleaseGlobalBlock(address_); }

  // A new fixed block of `bytes` bytes (at least 1), through the library's global memory and so
  // through its allocation gate; false when it cannot be had. Releases any block held before.
  bool Allocate(size_t bytes) noexcept {
    Reset();
    const HGLOBAL handle = GlobalAlloc(GMEM_FIXED, bytes > 0 ? bytes : 1);
    address_ = static_cast<uint8_t*>(GlobalLock(handle));
    if (address_ == nullptr && handle != nullptr) GlobalFree(handle);
    return address_ != nullptr;
  }

  uint8_t** slot() noexcept { return &address_; }
  uint8_t* get() const noexcept { return address_; }
  // Gives the block up to the caller; the scope no longer releases it.
  uint8_t* Release() noexcept {
    uint8_t* address = address_;
    address_ = nullptr;
    return address;
  }
  // Releases the block now.
  void Reset() noexcept {
    ReleaseGlobalBlock(address_);
    address_ = nullptr;
  }

 private:
  uint8_t* address_ = nullptr;
};

}  // namespace Corvane::Kernel::Codecs::detail

#endif
