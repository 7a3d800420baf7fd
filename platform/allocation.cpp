/*
 * Keeps process-wide counters behind a gate that scratch_alloc passes before it calls page_alloc,
 * so a refused request is counted but takes no memory. The extern "C" functions read these
 * counters and set the countdown and poisoning switch consulted here. Relaxed ordering suffices
 * because no value publishes other data.
 */
#include "allocation.h"

#include <atomic>
#include <cstring>

#include <abic/global_memory_testing.h>

namespace {

std::atomic<int64_t> requests{0};
std::atomic<uint64_t> requested_bytes{0};
// Requests left until the armed failure, or 0 when none is armed.
std::atomic<int64_t> countdown{0};
std::atomic<int64_t> live_scratch{0};
std::atomic<int32_t> poisoning{0};

constexpr uint8_t kPoison = 0xA5;

}  // namespace

namespace abic::platform {

bool allocation_allowed(size_t bytes) {
  requests.fetch_add(1, std::memory_order_relaxed);
  requested_bytes.fetch_add(bytes, std::memory_order_relaxed);
  int64_t left = countdown.load(std::memory_order_relaxed);
  // A failed exchange reloads left, so racing requests each take a different step. Armed with 3,
  // successive calls see 3, 2 and 1; the last returns false and leaves 0, disarming the hook.
  while (left > 0) {
    if (countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      return left != 1;
    }
  }
  return true;
}

void poison(void* p, size_t size) {
  if (size != 0 && poisoning.load(std::memory_order_relaxed) != 0) std::memset(p, kPoison, size);
}

PageMemory scratch_alloc(size_t size) {
  if (!allocation_allowed(size)) return {};
  const PageMemory m = page_alloc(size, false);
  if (m.data == nullptr) return {};
  poison(m.data, size);
  live_scratch.fetch_add(1, std::memory_order_relaxed);
  return m;
}

void scratch_free(const PageMemory& memory) {
  // A failed scratch_alloc was never counted as live, so its empty result must not reach the
  // decrement.
  if (memory.data == nullptr) return;
  live_scratch.fetch_sub(1, std::memory_order_relaxed);
  page_free(memory);
}

}  // namespace abic::platform

extern "C" {

int64_t abic_live_scratch_buffers(void) {
  return live_scratch.load(std::memory_order_relaxed);
}

int64_t abic_allocation_count(void) {
  return requests.load(std::memory_order_relaxed);
}

uint64_t abic_allocated_bytes(void) {
  return requested_bytes.load(std::memory_order_relaxed);
}

void abic_fail_allocation(int32_t nth) {
  // Replaces any countdown still running.
  countdown.store(nth > 0 ? nth : 0, std::memory_order_relaxed);
}

int32_t abic_allocation_failure_pending(void) {
  return countdown.load(std::memory_order_relaxed) > 0 ? 1 : 0;
}

void abic_poison_new_memory(int32_t on) {
  poisoning.store(on != 0 ? 1 : 0, std::memory_order_relaxed);
}

}  // extern "C"
