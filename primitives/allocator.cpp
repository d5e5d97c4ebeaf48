/*
 * Aligned blocks are cut from a larger heap block, whose address is stored just below so that the
 * release can find it.
 */
#include "primitives/allocator.h"

#include <cstdlib>

#include "primitives/alignment.h"

namespace talvo {

constinit prim_heap prim_alloc_hooks = {std::malloc, std::calloc, std::realloc, std::free};

void* prim_aligned_alloc(int32_t bytes) {
  if (bytes < 1) return nullptr;
  // With 8-byte pointers, heap 0x1010 gives block 0x1040 and the saved address lies at 0x1038.
  void* heap = prim_alloc_hooks.allocate(static_cast<size_t>(bytes) + sizeof heap + kCacheLine);
  if (!heap) return nullptr;
  void* block = next_cache_line(static_cast<uint8_t*>(heap) + sizeof heap);
  static_cast<void**>(block)[-1] = heap;
  return block;
}

void prim_aligned_free(void* block) {
  if (block) prim_alloc_hooks.release(static_cast<void**>(block)[-1]);
}

}  // namespace talvo
