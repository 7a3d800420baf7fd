// The raw entry points: a raster in the caller's memory to ABIC data in a global memory block, and
// back. They size the rasters, run the grey conversion around the image coders and hand the result
// over as a block that the caller then owns.
#include <abic/raw.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include <abic/coder.h>
#include <abic/common.h>
#include <abic/convert.h>
#include <abic/global_memory.h>
#include "../abic/image_coders.h"
#include "../common/pitch.h"
#include "../convert/gray4_forms.h"
#include "../platform/allocation.h"
#include "raw_testing.h"

namespace {

using abic::platform::ScratchBuffer;

// How the calling thread's last CV_DecodeABIC ended; -1 before the first.
thread_local int32_t last_decode_status = -1;

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// The longest code string an encode hands out: the largest length a result can report, unless a
// test has lowered it.
std::atomic<int32_t> longest_result{std::numeric_limits<int32_t>::max()};

// The sizes of one call. Every one of them, and every step of computing it, fits the signed 32-bit
// arithmetic that the coders and the grey conversion use.
struct Sizes {
  int32_t coded_rows;  // rows the image coder sees: the height, or 4 x the height for grey
  int32_t coded_size;  // the coded raster (the plane stack for grey), pad bits included
  int32_t grey_size;   // the grey raster; 0 for a bi-level image
  int32_t input_size;  // bytes of the caller's raster that an encode reads
};

bool fits(int64_t value, int32_t* out) {
  if (value < 0 || value > kInt32Max) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

// byte_pitch(width, align), refused when width + 8 x align - 1 (or 8 x align) would overflow.
bool checked_pitch(int64_t width, int64_t align, int32_t* pitch) {
  if (!abic::fits_byte_pitch(width, align)) return false;
  *pitch = static_cast<int32_t>(abic::row_pitch(width, align));
  return true;
}

bool compute_sizes(int32_t align, int32_t width, int32_t height, bool bilevel, Sizes* s) {
  if (align < 1 || width < 0 || height < 0) return false;
  int32_t pitch = 0;
  if (!checked_pitch(width, align, &pitch)) return false;
  if (bilevel) {
    s->coded_rows = height;
    s->grey_size = 0;
    if (!fits(static_cast<int64_t>(pitch) * height, &s->coded_size)) return false;
    s->input_size = s->coded_size;
    return true;
  }
  int32_t grey_width = 0;
  int32_t grey_pitch = 0;
  if (!fits(4 * static_cast<int64_t>(height), &s->coded_rows)) return false;
  if (!fits(static_cast<int64_t>(pitch) * s->coded_rows, &s->coded_size)) return false;
  if (!fits(4 * static_cast<int64_t>(width), &grey_width)) return false;
  if (!checked_pitch(grey_width, align, &grey_pitch)) return false;
  if (!fits(static_cast<int64_t>(grey_pitch) * height, &s->grey_size)) return false;
  s->input_size = s->grey_size;
  return true;
}

// A locked block of `size` bytes, all 0 when `zeroed`.
uint8_t* obtain_block(uint32_t flags, int32_t size, HGLOBAL* handle, bool zeroed = false) {
  *handle = zeroed ? abic::platform::global_alloc_zeroed(flags, static_cast<size_t>(size))
                   : GlobalAlloc(flags, static_cast<size_t>(size));
  auto* address = static_cast<uint8_t*>(GlobalLock(*handle));
  if (address == nullptr && *handle != nullptr) {
    GlobalFree(*handle);
    *handle = nullptr;
  }
  return address;
}

void release_block(HGLOBAL handle) {
  GlobalUnlock(handle);
  GlobalFree(handle);
}

// Resizes a locked block; on success the block is locked again and its (maybe new) address is
// returned. On failure the block is released and nullptr returned.
uint8_t* resize_block(HGLOBAL* handle, int32_t size) {
  GlobalUnlock(*handle);
  const HGLOBAL resized = GlobalReAlloc(*handle, static_cast<size_t>(size), GMEM_MOVEABLE);
  if (resized == nullptr) {
    GlobalFree(*handle);
    *handle = nullptr;
    return nullptr;
  }
  *handle = resized;
  auto* address = static_cast<uint8_t*>(GlobalLock(resized));
  if (address == nullptr) {
    GlobalFree(resized);
    *handle = nullptr;
  }
  return address;
}

// CV_DecodeABIC and CV_DecodeABICChecked. `checked`: data too short for the image is refused
// before anything is allocated when its length alone shows it, and otherwise the decode stops at
// its first read past the end and the block is released; the result is then 0 with no block.
int32_t decode_to_block(const uint8_t* pInputData, int32_t nLength, uint8_t** ppOutputData,
                        int32_t nAlign, int32_t nWidth, int32_t nHeight, int32_t bBiLevel,
                        bool checked) {
  last_decode_status = ABIC_ERR_ARGUMENT;
  if (ppOutputData == nullptr) return -1;
  *ppOutputData = nullptr;
  const bool bilevel = bBiLevel != 0;
  Sizes sizes{};
  // A negative length holds no byte, as a length of 0 (the byte string takes it so); only the
  // checked decode, which tells how the data ends, refuses it.
  if ((checked && nLength < 0) || (pInputData == nullptr && nLength > 0)) return -1;
  if (!compute_sizes(nAlign, nWidth, nHeight, bilevel, &sizes)) return -1;
  const bool has_pixels = nWidth > 0 && nHeight > 0;
  if (checked && has_pixels &&
      static_cast<int64_t>(nWidth) * sizes.coded_rows > abic_decode_pixel_bound(nLength)) {
    last_decode_status = ABIC_ERR_TRUNCATED;
    return 0;
  }

  last_decode_status = ABIC_ERR_NO_MEMORY;
  HGLOBAL handle = nullptr;
  // The image decoder only sets the bits of 1 pixels, so the block starts with all bytes 0; the
  // platform gives a large block as fresh pages that are zero already, without a pass over it.
  uint8_t* block = obtain_block(GMEM_FIXED, sizes.coded_size, &handle, true);
  if (block == nullptr) return -1;
  *ppOutputData = block;
  // The plain decode is the same as abic_decode's, which also tells how the code string ended:
  // kept for abic_last_decode_status, so that a caller can check a size without decoding twice.
  // An image without pixels still runs the decoder's set-up, which reads the first bytes of the
  // data (and gives the exhaustion notice when they are not there); its status is 0.
  int32_t status = 0;
  if (checked) {
    if (has_pixels) {
      status = abic_decode_checked(pInputData, nLength, block, nAlign, nWidth, sizes.coded_rows);
    }
  } else {
    const int32_t length = nLength < 0 ? 0 : nLength;
    if (has_pixels) {
      status = abic::decode_fast(pInputData, length, block, nAlign, nWidth, sizes.coded_rows);
    } else {
      (void)abic::decode_fast(pInputData, length, block, nAlign, 0, 0);
    }
  }
  if (checked && status == ABIC_ERR_TRUNCATED) {
    release_block(handle);
    *ppOutputData = nullptr;
    last_decode_status = status;
    return 0;
  }
  if (bilevel) {
    last_decode_status = status;
    return 1;
  }

  // Grey: the decoded plane stack is merged straight into a block of the grey raster's size,
  // whole rows at a time (the bytes after each row's last pixel byte set to 0, so that no byte of
  // the result is undefined), and that block replaces the plane stack's. It is asked for zeroed
  // because that is what gets a large block huge pages (a fresh mapping is zero at no cost); the
  // merge writes every byte all the same.
  HGLOBAL grey_handle = nullptr;
  uint8_t* grey = obtain_block(GMEM_FIXED, sizes.grey_size, &grey_handle, true);
  if (grey == nullptr) {
    release_block(handle);
    *ppOutputData = nullptr;
    return -1;
  }
  abic::bilevel_to_gray4_rows(block, grey, nAlign, nWidth, nHeight, abic::GreyRowTail::clear);
  release_block(handle);
  *ppOutputData = grey;
  last_decode_status = status;
  return 1;
}

}  // namespace

extern "C" {

void abic_raw_testing_set_longest_result(int32_t bytes) {
  longest_result.store(bytes > 0 ? bytes : std::numeric_limits<int32_t>::max(),
                       std::memory_order_relaxed);
}

int32_t abic_last_decode_status(void) {
  return last_decode_status;
}

void abic_free(uint8_t* block) {
  if (block == nullptr) return;
  const HGLOBAL handle = GlobalHandle(block);
  if (handle == nullptr) return;
  release_block(handle);
}

int32_t CV_DecodeABIC(const uint8_t* pInputData, int32_t nLength, uint8_t** ppOutputData,
                      int32_t nAlign, int32_t nWidth, int32_t nHeight, int32_t bBiLevel) {
  return decode_to_block(pInputData, nLength, ppOutputData, nAlign, nWidth, nHeight, bBiLevel,
                         false);
}

int32_t CV_DecodeABICChecked(const uint8_t* pInputData, int32_t nLength, uint8_t** ppOutputData,
                             int32_t nAlign, int32_t nWidth, int32_t nHeight, int32_t bBiLevel) {
  return decode_to_block(pInputData, nLength, ppOutputData, nAlign, nWidth, nHeight, bBiLevel,
                         true);
}

int32_t CV_EncodeABIC(const uint8_t* pInputData, int32_t nAlign, int32_t nWidth, int32_t nHeight,
                      uint8_t** ppOutputData, int32_t* pnLength, int32_t bBiLevel) {
  if (ppOutputData == nullptr || pnLength == nullptr) return -1;
  *ppOutputData = nullptr;
  const bool bilevel = bBiLevel != 0;
  Sizes sizes{};
  if (!compute_sizes(nAlign, nWidth, nHeight, bilevel, &sizes) ||
      (pInputData == nullptr && sizes.input_size > 0)) {
    *pnLength = 0;
    return -1;
  }

  // The result starts with the coded raster's size as its capacity.
  *pnLength = sizes.coded_size;
  HGLOBAL handle = nullptr;
  uint8_t* block = obtain_block(GMEM_MOVEABLE, sizes.coded_size, &handle);
  if (block == nullptr) return -1;
  *ppOutputData = block;

  const uint8_t* raster = pInputData;
  ScratchBuffer plane_stack;
  if (!bilevel) {
    plane_stack = ScratchBuffer(static_cast<size_t>(sizes.coded_size));
    if (!plane_stack) {
      release_block(handle);
      *ppOutputData = nullptr;
      return -1;
    }
    gray4_to_bilevel(pInputData, plane_stack.get(), nAlign, nWidth, nHeight);
    raster = plane_stack.get();
  }

  int32_t r = abic_encode(raster, nAlign, nWidth, sizes.coded_rows, block, pnLength);
  if (r == ABIC_ERR_BUFFER_FULL) {
    // The code string outgrew the coded raster. The block grows, twice as large at each step up
    // to the bound that is certain to hold any code string, and at most to the largest length a
    // result can report, and the image is encoded again into it. Noise needs about one step; the
    // bound (12/7 bytes a pixel) is only reached by images no real page resembles. When even the
    // largest block cannot hold the code string, the encoder's refusal stands: the result is 0.
    const int64_t bound = abic_encode_bound(nWidth, sizes.coded_rows);
    const int64_t longest = longest_result.load(std::memory_order_relaxed);
    const int64_t largest = bound < longest ? bound : longest;
    int64_t capacity = sizes.coded_size;
    while (r == ABIC_ERR_BUFFER_FULL && capacity < largest) {
      capacity = std::min(largest, std::max<int64_t>(2 * capacity, 64));
      *ppOutputData = nullptr;
      block = resize_block(&handle, static_cast<int32_t>(capacity));
      if (block == nullptr) {
        *pnLength = 0;
        return -1;
      }
      *ppOutputData = block;
      *pnLength = static_cast<int32_t>(capacity);
      r = abic_encode(raster, nAlign, nWidth, sizes.coded_rows, block, pnLength);
    }
    if (r == 0 && *pnLength < capacity) {
      // Trimming is a courtesy: when it fails the larger block still holds the whole code string.
      GlobalUnlock(handle);
      const HGLOBAL trimmed = GlobalReAlloc(handle, static_cast<size_t>(*pnLength), GMEM_MOVEABLE);
      if (trimmed != nullptr) handle = trimmed;
      *ppOutputData = static_cast<uint8_t*>(GlobalLock(handle));
      if (*ppOutputData == nullptr) {
        GlobalFree(handle);
        *pnLength = 0;
        return -1;
      }
    }
  }
  return r == 0 ? 1 : 0;
}

}  // extern "C"
