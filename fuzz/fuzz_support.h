// Helpers shared by the fuzz targets: reading parameters from the front of the input, checks that
// abort with a message (which libFuzzer reports as a crash, with the input that caused it), and
// releasing result blocks the way their owner does.
#ifndef ABIC_FUZZ_FUZZ_SUPPORT_H
#define ABIC_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <abic/common.h>
#include <abic/global_memory.h>
#include <abic/global_memory_testing.h>

#include "fuzz/fuzz_check.h"

namespace abic::fuzz {

// Takes little-endian parameters from the front of the input; past its end every value is 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint32_t byte() { return pos_ < size_ ? data_[pos_++] : 0u; }
  uint32_t u16() {
    const uint32_t lo = byte();
    return lo | byte() << 8;
  }
  // What is left after the parameters.
  const uint8_t* rest() const { return data_ + (pos_ < size_ ? pos_ : size_); }
  size_t rest_size() const { return pos_ < size_ ? size_ - pos_ : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Bytes per row of a raster of the given kind.
inline int32_t pitch_of(int32_t width, int32_t align, bool bilevel) {
  return byte_pitch(bilevel ? width : 4 * width, align);
}

// Releases a result block from its address alone, as its owner does; the block must be live.
inline void release_block(uint8_t* address) {
  const HGLOBAL handle = GlobalHandle(address);
  FUZZ_CHECK(handle != nullptr, "the result block is not found from its address");
  GlobalUnlock(handle);
  FUZZ_CHECK(GlobalFree(handle) == nullptr, "the result block cannot be released");
}

// Snapshot of the live block and scratch counts: every run must end with the same counts.
struct LiveCounts {
  int64_t blocks = abic_live_global_blocks();
  int64_t scratch = abic_live_scratch_buffers();

  void expect_unchanged() const {
    FUZZ_CHECK(abic_live_global_blocks() == blocks, "a global memory block leaked");
    FUZZ_CHECK(abic_live_scratch_buffers() == scratch, "a scratch buffer leaked");
  }
};

}  // namespace abic::fuzz

#endif
