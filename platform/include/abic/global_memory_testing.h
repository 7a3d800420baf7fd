/* Test hooks of the global memory blocks and of the library's scratch buffers.
 *
 * They let a test show that no path leaks a block and make a chosen allocation fail, so that every
 * out-of-memory path can be taken. An allocation is any request that needs new memory: GlobalAlloc,
 * a GlobalReAlloc that may move the block, and the scratch buffers of the raw entry points. The
 * counters are process-wide and thread-safe; arm a failure only while no other thread allocates. */
#ifndef ABIC_GLOBAL_MEMORY_TESTING_H
#define ABIC_GLOBAL_MEMORY_TESTING_H

#include <stdint.h>

#include <abic/export.h>

ABIC_EXTERN_C_BEGIN

/* Global memory blocks allocated and not yet freed. */
ABIC_API int64_t abic_live_global_blocks(void);

/* Scratch buffers of the raw entry points allocated and not yet freed. */
ABIC_API int64_t abic_live_scratch_buffers(void);

/* Allocations requested so far in the process, failed ones included. */
ABIC_API int64_t abic_allocation_count(void);

/* Bytes asked for by those allocations, failed ones included: with a count taken before and
 * after a call, what the call asked of memory. */
ABIC_API uint64_t abic_allocated_bytes(void);

/* Makes the nth allocation from now fail (1: the very next one). 0 or less disarms the hook. */
ABIC_API void abic_fail_allocation(int32_t nth);

/* Nonzero while an armed failure has not happened yet. */
ABIC_API int32_t abic_allocation_failure_pending(void);

/* Nonzero: every new global memory block, every byte a resize adds and every scratch buffer is
 * filled with 0xA5, so that code relying on memory nobody cleared shows itself. 0: left as the
 * heap gives it (the default). */
ABIC_API void abic_poison_new_memory(int32_t on);

ABIC_EXTERN_C_END

#endif
