// Global memory blocks on the platform's page memory: the heap for small blocks, mappings of their
// own, advised for huge pages, for large ones.
//
// Every live block is recorded twice under one mutex: by handle and by address, so that a block can
// be found from either and a stale or foreign value is answered with NULL instead of being
// followed. A fixed block's handle is its address; a moveable block's handle is its record, which
// stays put while the data may move.
#include <abic/global_memory.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include <abic/global_memory_testing.h>
#include "allocation.h"

namespace {

struct Block {
  uint8_t* data;
  size_t size;                        // as last requested
  abic::platform::PageMemory memory;  // where data lies; memory.capacity is at least 1
  uint32_t flags;
  int32_t locks;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<const void*, Block*> by_handle;
  std::unordered_map<const void*, Block*> by_address;
};

// Never destroyed, so that blocks released during the process's exit still find it.
Registry& registry() {
  static Registry* const r = new Registry;
  return *r;
}

std::atomic<int64_t> live_blocks{0};

bool flags_supported(uint32_t flags) {
  return (flags & ~GMEM_MOVEABLE) == 0;
}

HGLOBAL handle_of(Block* b) {
  return (b->flags & GMEM_MOVEABLE) != 0 ? static_cast<HGLOBAL>(b) : static_cast<HGLOBAL>(b->data);
}

// The block behind a handle; the registry's mutex must be held.
Block* find(Registry& r, const void* handle) {
  const auto it = r.by_handle.find(handle);
  return it == r.by_handle.end() ? nullptr : it->second;
}

// Moves a map entry to a new key without allocating, so that it cannot fail.
void rekey(std::unordered_map<const void*, Block*>& map, const void* from, const void* to) {
  auto node = map.extract(from);
  node.key() = to;
  map.insert(std::move(node));
}

// A new block of dwBytes bytes, zeroed or with undefined (poisoned, when asked) content.
HGLOBAL allocate_block(uint32_t uFlags, size_t dwBytes, bool zeroed) {
  if (!flags_supported(uFlags)) return nullptr;
  if (!abic::platform::allocation_allowed(dwBytes)) return nullptr;
  // A block with undefined content is, in the entry points, an output buffer sized for the
  // worst case; a zeroed one is a raster the decoder fills.
  const abic::platform::PageMemory memory = abic::platform::page_alloc(
      dwBytes, zeroed, zeroed ? abic::platform::PageUse::dense : abic::platform::PageUse::sparse);
  if (memory.data == nullptr) return nullptr;
  auto* b = new (std::nothrow) Block{memory.data, dwBytes, memory, uFlags, 0};
  if (b == nullptr) {
    abic::platform::page_free(memory);
    return nullptr;
  }
  if (!zeroed) abic::platform::poison(memory.data, dwBytes);
  const HGLOBAL handle = handle_of(b);
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> guard(r.mutex);
    try {
      r.by_handle.emplace(handle, b);
      r.by_address.emplace(memory.data, b);
    } catch (const std::bad_alloc&) {
      r.by_handle.erase(handle);
      r.by_address.erase(memory.data);
      delete b;
      abic::platform::page_free(memory);
      return nullptr;
    }
  }
  live_blocks.fetch_add(1, std::memory_order_relaxed);
  return handle;
}

}  // namespace

HGLOBAL abic::platform::global_alloc_zeroed(uint32_t flags, size_t bytes) {
  return allocate_block(flags, bytes, true);
}

extern "C" {

HGLOBAL GlobalAlloc(uint32_t uFlags, size_t dwBytes) {
  return allocate_block(uFlags, dwBytes, false);
}

void* GlobalLock(HGLOBAL hMem) {
  if (hMem == nullptr) return nullptr;
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  Block* b = find(r, hMem);
  if (b == nullptr) return nullptr;
  ++b->locks;
  return b->data;
}

HGLOBAL GlobalReAlloc(HGLOBAL hMem, size_t dwBytes, uint32_t uFlags) {
  if (hMem == nullptr || !flags_supported(uFlags)) return nullptr;
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  Block* b = find(r, hMem);
  if (b == nullptr) return nullptr;
  if ((uFlags & GMEM_MOVEABLE) == 0) {
    // In place: only what the block already has room for.
    if (dwBytes > b->memory.capacity) return nullptr;
    if (dwBytes > b->size) abic::platform::poison(b->data + b->size, dwBytes - b->size);
    b->size = dwBytes;
    return hMem;
  }
  // The block always moves, so that a caller who keeps the old address is caught at once.
  if (!abic::platform::allocation_allowed(dwBytes)) return nullptr;
  const abic::platform::PageMemory memory = abic::platform::page_alloc(dwBytes, false);
  if (memory.data == nullptr) return nullptr;
  uint8_t* data = memory.data;
  const size_t kept = dwBytes < b->size ? dwBytes : b->size;
  if (kept != 0) std::memcpy(data, b->data, kept);
  if (dwBytes > kept) abic::platform::poison(data + kept, dwBytes - kept);
  rekey(r.by_address, b->data, data);
  const bool fixed = (b->flags & GMEM_MOVEABLE) == 0;
  if (fixed) rekey(r.by_handle, b->data, data);
  abic::platform::page_free(b->memory);
  b->data = data;
  b->size = dwBytes;
  b->memory = memory;
  return handle_of(b);
}

HGLOBAL GlobalHandle(const void* pMem) {
  if (pMem == nullptr) return nullptr;
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  const auto it = r.by_address.find(pMem);
  return it == r.by_address.end() ? nullptr : handle_of(it->second);
}

int32_t GlobalUnlock(HGLOBAL hMem) {
  if (hMem == nullptr) return 0;
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  Block* b = find(r, hMem);
  if (b == nullptr) return 0;
  if (b->locks > 0) --b->locks;
  return b->locks > 0 ? 1 : 0;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  if (hMem == nullptr) return nullptr;
  Registry& r = registry();
  Block* b = nullptr;
  {
    std::lock_guard<std::mutex> guard(r.mutex);
    b = find(r, hMem);
    if (b == nullptr) return hMem;
    r.by_handle.erase(hMem);
    r.by_address.erase(b->data);
  }
  abic::platform::page_free(b->memory);
  delete b;
  live_blocks.fetch_sub(1, std::memory_order_relaxed);
  return nullptr;
}

size_t GlobalSize(HGLOBAL hMem) {
  if (hMem == nullptr) return 0;
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  Block* b = find(r, hMem);
  return b == nullptr ? 0 : b->size;
}

int64_t abic_live_global_blocks(void) {
  return live_blocks.load(std::memory_order_relaxed);
}

}  // extern "C"
