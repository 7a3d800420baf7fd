// Page memory, large global memory blocks and bitmap pixel stores: sizes on both sides of the
// point where a request gets a mapping of its own, content kept across resizes, and memory that
// must start at 0 doing so even when new memory is poisoned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <abic/coder.h>
#include <abic/common.h>
#include <abic/global_memory.h>
#include <abic/raw.h>
#include <corvane/pixel_store.h>
#include "../support/raw_helpers.h"
#include "platform/allocation.h"
#include "platform/page_memory.h"

namespace {

using rawtest::Bytes;

constexpr size_t kMiB = size_t{1} << 20;

constexpr bool kHeapOnly = abic::platform::kPageMemoryHeapOnly;
// Below, at and above the 1 MiB from which a request is mapped, and with tails below and above
// half a huge page.
const size_t kSizes[] = {
    0, 1, 4095, kMiB - 1, kMiB, 2 * kMiB, 2 * kMiB + 1, 3 * kMiB + 12345, 4 * kMiB + 5 * 4096 + 3};

bool all_zero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

class BulkMemoryTest : public rawtest::MemoryTest {};

TEST_F(BulkMemoryTest, PageMemoryHoldsWhatWasAskedFor) {
  for (const size_t size : kSizes) {
    SCOPED_TRACE(size);
    for (const bool zeroed : {true, false}) {
      const abic::platform::PageMemory m = abic::platform::page_alloc(size, zeroed);
      ASSERT_NE(m.data, nullptr);
      EXPECT_GE(m.capacity, std::max<size_t>(size, 1));
      if (zeroed) {
        EXPECT_TRUE(all_zero(m.data, size));
      }
      // Large requests start on a huge-page boundary, so that their pages can be huge ones
      // (except under AddressSanitizer, where every size comes from its checked heap).
      if (!kHeapOnly) {
        EXPECT_EQ(m.mapped, size >= kMiB);
      }
      if (m.mapped) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m.data) % (2 * kMiB), 0u);
      }
      std::memset(m.data, 0x5C, m.capacity);
      abic::platform::page_free(m);
    }
  }
}

// Poisoning shows code that relies on memory nobody cleared: it reaches large blocks too, but a
// block asked for zeroed is zero whatever its size.
TEST_F(BulkMemoryTest, ZeroedBlocksStayZeroWhenNewMemoryIsPoisoned) {
  for (const size_t size : kSizes) {
    SCOPED_TRACE(size);
    const HGLOBAL plain = GlobalAlloc(GMEM_FIXED, size);
    const HGLOBAL zeroed = abic::platform::global_alloc_zeroed(GMEM_FIXED, size);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(zeroed, nullptr);
    const auto* p = static_cast<const uint8_t*>(GlobalLock(plain));
    const auto* z = static_cast<const uint8_t*>(GlobalLock(zeroed));
    EXPECT_TRUE(std::all_of(p, p + size, [](uint8_t b) { return b == 0xA5; }));
    EXPECT_TRUE(all_zero(z, size));
    EXPECT_EQ(GlobalSize(zeroed), size);
    EXPECT_EQ(GlobalHandle(z), zeroed);
    rawtest::release(const_cast<uint8_t*>(p));
    rawtest::release(const_cast<uint8_t*>(z));
  }
}

// Moving resizes between heap and mapped sizes keep the content up to the smaller size.
TEST_F(BulkMemoryTest, ResizesAcrossTheMappingSizeKeepTheContent) {
  std::mt19937 rng(5);
  const size_t steps[] = {100, 3 * kMiB + 7, kMiB - 3, 5 * kMiB, 4096, 2 * kMiB};
  for (const uint32_t flags : {GMEM_FIXED, GMEM_MOVEABLE}) {
    SCOPED_TRACE(flags);
    Bytes want(steps[0]);
    for (uint8_t& b : want) b = static_cast<uint8_t>(rng());
    HGLOBAL handle = GlobalAlloc(flags, want.size());
    std::memcpy(GlobalLock(handle), want.data(), want.size());
    GlobalUnlock(handle);
    for (size_t i = 1; i < std::size(steps); ++i) {
      SCOPED_TRACE(steps[i]);
      handle = GlobalReAlloc(handle, steps[i], GMEM_MOVEABLE);
      ASSERT_NE(handle, nullptr);
      auto* p = static_cast<uint8_t*>(GlobalLock(handle));
      ASSERT_NE(p, nullptr);
      const size_t kept = std::min(want.size(), steps[i]);
      ASSERT_EQ(std::memcmp(p, want.data(), kept), 0);
      // The bytes a resize adds are new memory, poisoned here.
      EXPECT_TRUE(std::all_of(p + kept, p + steps[i], [](uint8_t b) { return b == 0xA5; }));
      want.resize(steps[i]);
      for (uint8_t& b : want) b = static_cast<uint8_t>(rng());
      std::memcpy(p, want.data(), want.size());
      GlobalUnlock(handle);
    }
    // A fixed shrink stays in place and keeps what remains.
    auto* before = static_cast<uint8_t*>(GlobalLock(handle));
    GlobalUnlock(handle);
    const HGLOBAL shrunk = GlobalReAlloc(handle, kMiB, GMEM_FIXED);
    ASSERT_EQ(shrunk, handle);
    EXPECT_EQ(GlobalLock(shrunk), before);
    EXPECT_EQ(std::memcmp(before, want.data(), kMiB), 0);
    GlobalUnlock(shrunk);
    EXPECT_EQ(GlobalFree(shrunk), nullptr);
  }
}

// The decode block is taken zeroed instead of being cleared: images whose coded raster is large
// enough for a mapping of its own decode exactly, bi-level and grey, with new memory poisoned.
TEST_F(BulkMemoryTest, LargeImagesDecodeIntoZeroedBlocks) {
  std::mt19937 rng(8);
  struct Case {
    int32_t width, height;
    bool bilevel;
  };
  for (const Case c : {Case{1728, 4900, true}, Case{2600, 3300, true}, Case{1728, 1300, false}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const size_t rows = static_cast<size_t>(c.bilevel ? c.height : 4 * c.height);
    ASSERT_GE(static_cast<size_t>(byte_pitch(c.width, 4)) * rows, kMiB);
    const Bytes raster = rawtest::random_raster(rng, c.width, c.height, 4, c.bilevel, 0);
    uint8_t* code = nullptr;
    int32_t length = 0;
    ASSERT_EQ(CV_EncodeABIC(raster.data(), 4, c.width, c.height, &code, &length, c.bilevel), 1);
    uint8_t* image = nullptr;
    ASSERT_EQ(CV_DecodeABIC(code, length, &image, 4, c.width, c.height, c.bilevel), 1);
    rawtest::expect_same_image(raster.data(), 4, image, 4, c.width, c.height, c.bilevel);
    rawtest::release(code);
    rawtest::release(image);
  }
}

using Corvane::Kernel::PixelStore;

TEST(PixelStore, NewStoresAreZeroAtEverySize) {
  for (const size_t size : kSizes) {
    SCOPED_TRACE(size);
    PixelStore store(size);
    ASSERT_EQ(store.size(), size);
    EXPECT_EQ(store.empty(), size == 0);
    EXPECT_TRUE(all_zero(store.data(), size));
    if (size != 0) {
      store[size - 1] = 0x7E;
      EXPECT_EQ(*(store.end() - 1), 0x7E);
    }
  }
}

// A resize keeps the bytes it can and adds zeros, also where earlier content lay before a
// shrink, and across the size from which a store is mapped.
TEST(PixelStore, ResizeKeepsContentAndAddsZeros) {
  PixelStore store(1000);
  std::fill(store.begin(), store.end(), 0xC3);
  store.resize(10);
  store.resize(500);
  EXPECT_TRUE(std::all_of(store.begin(), store.begin() + 10, [](uint8_t b) { return b == 0xC3; }));
  EXPECT_TRUE(all_zero(store.data() + 10, 490));
  std::fill(store.begin(), store.end(), 0x3C);
  store.resize(3 * kMiB + 1);
  EXPECT_TRUE(std::all_of(store.begin(), store.begin() + 500, [](uint8_t b) { return b == 0x3C; }));
  EXPECT_TRUE(all_zero(store.data() + 500, store.size() - 500));
  store.resize(0);
  EXPECT_TRUE(store.empty());
  store.resize(4);
  EXPECT_TRUE(all_zero(store.data(), 4));
}

TEST(PixelStore, CopiesAreDeepAndMovesTakeTheMemory) {
  for (const size_t size : {size_t{33}, 2 * kMiB + 1}) {
    SCOPED_TRACE(size);
    PixelStore a(size);
    for (size_t i = 0; i < size; i += 997) a[i] = static_cast<uint8_t>(i);
    PixelStore b(a);
    EXPECT_TRUE(b == a);
    EXPECT_NE(b.data(), a.data());
    b[0] = 0xEE;
    EXPECT_FALSE(b == a);
    PixelStore c(1);
    c = a;
    EXPECT_TRUE(c == a);
    const uint8_t* memory = a.data();
    PixelStore d(std::move(a));
    EXPECT_EQ(d.data(), memory);
    EXPECT_TRUE(a.empty());
    c = std::move(d);
    EXPECT_EQ(c.data(), memory);
    c.clear();
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(c.data(), nullptr);
  }
}

}  // namespace
