/* The platform's global memory blocks, as the raw entry points hand them out.
 *
 * A block is obtained with GlobalAlloc and GlobalLock, and released by its receiver from its
 * address alone: GlobalHandle on the address, then GlobalUnlock and GlobalFree on the handle.
 * Flags: GMEM_FIXED (0) or GMEM_MOVEABLE (2); any other flag bit makes the call fail. A request
 * for 0 bytes gets a valid block with an address of its own. A block's content starts undefined.
 *
 * A fixed block's handle is its address. A moveable block has a handle apart from its address;
 * GlobalReAlloc keeps that handle and the address must be taken anew with GlobalLock. Every
 * function is safe to call from several threads at once. */
#ifndef ABIC_GLOBAL_MEMORY_H
#define ABIC_GLOBAL_MEMORY_H

#include <stddef.h>
#include <stdint.h>

#include <abic/export.h>

ABIC_EXTERN_C_BEGIN

typedef void* HGLOBAL;

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u

/* A handle to a block of at least dwBytes bytes, or NULL on failure. */
ABIC_API HGLOBAL GlobalAlloc(uint32_t uFlags, size_t dwBytes);
/* The block's address, or NULL when hMem is NULL or not a live block. */
ABIC_API void* GlobalLock(HGLOBAL hMem);
/* Resizes the block to dwBytes, keeping its content up to the smaller of the two sizes. With
 * GMEM_MOVEABLE in uFlags the block may move: a fixed block's new handle (its new address) may
 * differ from hMem, a moveable block keeps its handle but not its address. Without it the block
 * stays where it is, which only a shrink can promise. NULL on failure, in which case the old block
 * still exists unchanged. */
ABIC_API HGLOBAL GlobalReAlloc(HGLOBAL hMem, size_t dwBytes, uint32_t uFlags);
/* The handle of the block whose first byte is at pMem, or NULL. */
ABIC_API HGLOBAL GlobalHandle(const void* pMem);
/* Releases one lock; nonzero while the block stays locked. */
ABIC_API int32_t GlobalUnlock(HGLOBAL hMem);
/* Releases the block: NULL on success, hMem on failure. */
ABIC_API HGLOBAL GlobalFree(HGLOBAL hMem);
/* The block's size in bytes as last requested, or 0 when hMem is not a live block. */
ABIC_API size_t GlobalSize(HGLOBAL hMem);

ABIC_EXTERN_C_END

#endif
