// Zero rows that stand in for the rows above the first rows of an image.
#ifndef ABIC_ABIC_ROWS_ABOVE_H
#define ABIC_ABIC_ROWS_ABOVE_H

#include <cstdint>
#include <cstdlib>

#include "../common/error.h"

namespace abic {

// Allocates the zeroed scratch rows; calloc's contract. Tests replace it to make an allocation
// fail.
using ScratchRowAlloc = void* (*)(size_t count, size_t size);
extern ScratchRowAlloc scratch_row_calloc;

// Resolves the rows above a line call: a missing row becomes an all-zero scratch row of the row's
// byte count, allocated for the call and released with it. ok() is false when an allocation
// failed. Giving prev2 without prev is a caller's contract violation and ends the process.
class RowsAbove {
 public:
  RowsAbove(const uint8_t* prev, const uint8_t* prev2, int32_t width) : prev_(prev), prev2_(prev2) {
    if (prev2 != nullptr && prev == nullptr) error(1, "previous line undefined");
    if (width <= 0) return;
    const size_t bytes = static_cast<size_t>((width + 7) / 8);
    if (prev2_ == nullptr) {
      owned2_ = static_cast<uint8_t*>(scratch_row_calloc(bytes, 1));
      prev2_ = owned2_;
      if (prev_ == nullptr) {
        owned1_ = static_cast<uint8_t*>(scratch_row_calloc(bytes, 1));
        prev_ = owned1_;
      }
    }
  }
  ~RowsAbove() {
    std::free(owned1_);
    std::free(owned2_);
  }
  RowsAbove(const RowsAbove&) = delete;
  RowsAbove& operator=(const RowsAbove&) = delete;

  bool ok() const { return prev_ != nullptr && prev2_ != nullptr; }
  const uint8_t* prev() const { return prev_; }
  const uint8_t* prev2() const { return prev2_; }

 private:
  const uint8_t* prev_;
  const uint8_t* prev2_;
  uint8_t* owned1_ = nullptr;
  uint8_t* owned2_ = nullptr;
};

}  // namespace abic

#endif
