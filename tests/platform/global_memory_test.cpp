/*
 * Exercises the global memory calls through their public interface: allocate, lock to get an
 * address, resize, look a handle up by address, and free. Single-threaded tests assert directly on
 * return values, sizes and the live block count, while the threaded one tallies mismatches and
 * asserts once at the end. Failure injection uses process-side counters, so the order of requests
 * after arming decides which one fails.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <abic/global_memory.h>
#include <abic/global_memory_testing.h>
#include "../support/raw_helpers.h"

namespace {

class GlobalMemoryTest : public rawtest::MemoryTest {};

// A block of either kind is found again from its address alone, holds what was asked for and is
// gone after GlobalFree.
TEST_F(GlobalMemoryTest, BlocksAreReleasedFromTheirAddress) {
  for (const uint32_t flags : {GMEM_FIXED, GMEM_MOVEABLE}) {
    SCOPED_TRACE(flags);
    const HGLOBAL handle = GlobalAlloc(flags, 1000);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(live_blocks(), 1);
    auto* address = static_cast<uint8_t*>(GlobalLock(handle));
    ASSERT_NE(address, nullptr);
    std::memset(address, 0x3C, 1000);
    EXPECT_EQ(GlobalSize(handle), 1000u);
    EXPECT_EQ(GlobalHandle(address), handle);
    // Only the start of a block identifies it; an address inside the block finds nothing.
    EXPECT_EQ(GlobalHandle(address + 1), nullptr);
    EXPECT_EQ(GlobalUnlock(handle), 0);
    EXPECT_EQ(GlobalFree(handle), nullptr);
    EXPECT_EQ(live_blocks(), 0);
    // A released block is no longer known; releasing it again fails without harm.
    EXPECT_EQ(GlobalHandle(address), nullptr);
    EXPECT_EQ(GlobalLock(handle), nullptr);
    EXPECT_EQ(GlobalSize(handle), 0u);
    // GlobalFree reports success with null and failure by giving the handle back, hence the
    // opposite expectation from the first release.
    EXPECT_EQ(GlobalFree(handle), handle);
  }
  EXPECT_EQ(GlobalLock(nullptr), nullptr);
  EXPECT_EQ(GlobalHandle(nullptr), nullptr);
}

// A size of 0 still yields a non-null address, distinct for each block, so a null from GlobalLock
// can only mean failure.
TEST_F(GlobalMemoryTest, ZeroByteRequestsGetBlocksOfTheirOwn) {
  const HGLOBAL a = GlobalAlloc(GMEM_FIXED, 0);
  const HGLOBAL b = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  void* pa = GlobalLock(a);
  void* pb = GlobalLock(b);
  ASSERT_NE(pa, nullptr);
  ASSERT_NE(pb, nullptr);
  EXPECT_NE(pa, pb);
  EXPECT_EQ(GlobalSize(a), 0u);
  EXPECT_EQ(GlobalHandle(pb), b);
  rawtest::release(static_cast<uint8_t*>(pa));
  rawtest::release(static_cast<uint8_t*>(pb));
}

TEST_F(GlobalMemoryTest, OnlyTheFixedAndMoveableFlagsAreAccepted) {
  EXPECT_EQ(GlobalAlloc(0x0040u, 16), nullptr);
  const HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, 16);
  // One unaccepted bit rejects the whole request even beside a valid flag, and the block keeps its
  // 16 bytes and its handle.
  EXPECT_EQ(GlobalReAlloc(handle, 32, GMEM_MOVEABLE | 0x0100u), nullptr);
  EXPECT_EQ(GlobalSize(handle), 16u);
  EXPECT_EQ(GlobalFree(handle), nullptr);
}

// Moving resizes keep the content up to the smaller size; a fixed block's handle follows its new
// address, a moveable block keeps its handle. Without leave to move only a shrink succeeds.
TEST_F(GlobalMemoryTest, ResizeKeepsContentAndFollowsTheMove) {
  for (const uint32_t flags : {GMEM_FIXED, GMEM_MOVEABLE}) {
    SCOPED_TRACE(flags);
    HGLOBAL handle = GlobalAlloc(flags, 64);
    auto* old_address = static_cast<uint8_t*>(GlobalLock(handle));
    for (int i = 0; i < 64; ++i) old_address[i] = static_cast<uint8_t>(i);
    GlobalUnlock(handle);

    // In a resize GMEM_MOVEABLE is leave to move the data, so it is passed for the fixed block
    // too.
    const HGLOBAL grown = GlobalReAlloc(handle, 4096, GMEM_MOVEABLE);
    ASSERT_NE(grown, nullptr);
    if (flags == GMEM_MOVEABLE) {
      EXPECT_EQ(grown, handle);
    }
    auto* address = static_cast<uint8_t*>(GlobalLock(grown));
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(GlobalSize(grown), 4096u);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(address[i], i);
    // Writes the 4032 added bytes to show they are usable, leaving the first 64 for the check
    // after the shrink.
    std::memset(address + 64, 0, 4096 - 64);
    EXPECT_EQ(GlobalHandle(address), grown);
    // Growth may happen in place, and then the old address is still the block's own.
    if (address != old_address) {
      EXPECT_EQ(GlobalHandle(old_address), nullptr);
    }
    GlobalUnlock(grown);
    handle = grown;

    EXPECT_EQ(GlobalReAlloc(handle, 8192, GMEM_FIXED), nullptr);
    EXPECT_EQ(GlobalSize(handle), 4096u);
    EXPECT_EQ(GlobalReAlloc(handle, 10, GMEM_FIXED), handle);
    EXPECT_EQ(GlobalSize(handle), 10u);
    EXPECT_EQ(GlobalLock(handle), address);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(address[i], i);
    GlobalUnlock(handle);

    // Resizing to 0 empties the block without freeing it: it can still be locked, counts as live
    // and needs its GlobalFree.
    const HGLOBAL emptied = GlobalReAlloc(handle, 0, GMEM_MOVEABLE);
    ASSERT_NE(emptied, nullptr);
    EXPECT_NE(GlobalLock(emptied), nullptr);
    GlobalUnlock(emptied);
    EXPECT_EQ(live_blocks(), 1);
    EXPECT_EQ(GlobalFree(emptied), nullptr);
  }
}

TEST_F(GlobalMemoryTest, LocksAreCounted) {
  const HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, 8);
  GlobalLock(handle);
  GlobalLock(handle);
  // Two locks are held, so the first unlock leaves one and gives nonzero; the second reaches 0,
  // and a further unlock with none held also gives 0.
  EXPECT_NE(GlobalUnlock(handle), 0);
  EXPECT_EQ(GlobalUnlock(handle), 0);
  EXPECT_EQ(GlobalUnlock(handle), 0);
  EXPECT_EQ(GlobalFree(handle), nullptr);
}

// The armed failure falls on exactly the chosen request, whichever kind it is, and a failed resize
// leaves the old block as it was.
TEST_F(GlobalMemoryTest, TheChosenAllocationFails) {
  const int64_t before = abic_allocation_count();
  // Requests count from here: a is the first, b the second, and the resize of b the third, which
  // fails.
  abic_fail_allocation(3);
  const HGLOBAL a = GlobalAlloc(GMEM_FIXED, 4);
  const HGLOBAL b = GlobalAlloc(GMEM_MOVEABLE, 4);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(abic_allocation_failure_pending(), 1);
  auto* address = static_cast<uint8_t*>(GlobalLock(b));
  std::memcpy(address, "abc", 4);
  EXPECT_EQ(GlobalReAlloc(b, 400, GMEM_MOVEABLE), nullptr);
  EXPECT_EQ(abic_allocation_failure_pending(), 0);
  EXPECT_EQ(GlobalLock(b), address);
  EXPECT_EQ(GlobalSize(b), 4u);
  EXPECT_STREQ(reinterpret_cast<char*>(address), "abc");
  // The failed resize is counted as well: two allocations and one resize make 3.
  EXPECT_EQ(abic_allocation_count() - before, 3);

  // The armed failure is spent once it has struck, so this request succeeds.
  const HGLOBAL c = GlobalAlloc(GMEM_FIXED, 4);
  EXPECT_NE(c, nullptr);
  abic_fail_allocation(1);
  EXPECT_EQ(GlobalAlloc(GMEM_FIXED, 4), nullptr);
  EXPECT_EQ(live_blocks(), 3);
  // Block b still has two locks outstanding here, and GlobalFree is expected to release it all the
  // same.
  for (const HGLOBAL h : {a, b, c}) EXPECT_EQ(GlobalFree(h), nullptr);
}

// Blocks allocated, resized and released on many threads at once all come and go intact.
TEST_F(GlobalMemoryTest, ThreadsShareTheBlocksSafely) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 2000; ++i) {
        // Wraps modulo 256: t = 7, i = 100 gives 317, stored as 61. At equal i the eight threads
        // have different marks, so bytes from another thread's block tend to show.
        const uint8_t mark = static_cast<uint8_t>(t * 31 + i);
        // Sizes run from 0 to 96, so zero-byte blocks are covered too.
        const size_t size = static_cast<size_t>(i % 97);
        HGLOBAL h = GlobalAlloc(i % 2 == 0 ? GMEM_FIXED : GMEM_MOVEABLE, size);
        auto* p = static_cast<uint8_t*>(GlobalLock(h));
        if (p == nullptr) {
          ++failures;
          continue;
        }
        std::memset(p, mark, size);
        GlobalUnlock(h);
        // A fixed block may come back under another handle, so h must take the result.
        h = GlobalReAlloc(h, size + 50, GMEM_MOVEABLE);
        p = static_cast<uint8_t*>(GlobalLock(h));
        for (size_t k = 0; k < size; ++k) {
          if (p[k] != mark) ++failures;
        }
        const HGLOBAL found = GlobalHandle(p);
        GlobalUnlock(found);
        if (found != h || GlobalFree(found) != nullptr) ++failures;
      }
    });
  }
  // Joining first keeps `failures` alive for the workers that hold it by reference and makes the
  // total final.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
