// The aligned allocator behind prim_malloc and every spec. It takes a little more than it is asked for from
// the heap and keeps the heap's own address just below the block that it hands out.

#pragma once

#include <cstddef>
#include <cstdint>

namespace talvo {

struct prim_heap {
  void* (*allocate)(size_t bytes);
  void* (*allocate_zeroed)(size_t count, size_t bytes);
  void* (*reallocate)(void* block, size_t bytes);
  void (*release)(void* block);
};

// The C runtime's heap. Only tests put another in its place.
extern prim_heap prim_alloc_hooks;

void* prim_aligned_alloc(int32_t bytes);
void prim_aligned_free(void* block);

}  // namespace talvo
