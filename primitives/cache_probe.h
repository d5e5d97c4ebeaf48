// Asks the processor how large its largest cache is, so that the memory cores can write around the caches
// when a block would not fit anyway. Only Intel's answers are understood; without an answer nothing streams.
// The logic takes CPUID as an argument, so that it can be tried against any processor.

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "primitives/primitives.h"

namespace talvo {

// Stores EAX, EBX, ECX and EDX, in this order.
using cpuid_function = void(uint32_t out[4], uint32_t leaf, uint32_t subleaf);
cpuid_function prim_cpuid;

// Every x86-64 processor has the instruction.
constexpr int32_t prim_cpuid_present() { return 1; }
int32_t prim_cpuid_max_leaf(cpuid_function* cpuid = prim_cpuid);
int32_t prim_cpu_vendor_matches(cpuid_function* cpuid = prim_cpuid);

// A descriptor byte of CPUID leaf 2 and the cache that it stands for. Tables run from the largest cache down.
struct leaf2_cache {
  uint8_t descriptor;
  int32_t kibibytes;
};
extern const std::span<const leaf2_cache> prim_leaf2_size_table;  // the caches of 512 KiB and more
inline constexpr auto& vec_leaf2_cache_table = prim_leaf2_size_table;

// The bytes of the first cache of the table that the processor reports, or -1.
int32_t prim_cache_size_leaf2(std::span<const leaf2_cache> table, cpuid_function* cpuid = prim_cpuid);

// The AVX builds' probe: leaf 4, or leaf 2 on processors that lack it. With a warning the size is 0.
prim_status probe_largest_cache(int32_t* bytes, cpuid_function* cpuid);

// The same, asked once for the whole process. Threads that make the first call together wait for that one
// answer, which the guard of `status` publishes together with `size`.
template <cpuid_function* Cpuid>
prim_status remembered_largest_cache(int32_t* bytes) {
  if (!bytes) return PRIM_ERR_NULL;
  static int32_t size = 0;
  static const prim_status status = probe_largest_cache(&size, Cpuid);
  *bytes = size;
  return status;
}

// This processor's answer. Only baseline code instantiates the template for it.
prim_status prim_largest_cache_size(int32_t* bytes);

// The SSE builds' probes, which ask leaf 2 anew on every call. No block reaches the size kUnknownCache.
inline constexpr size_t kUnknownCache = SIZE_MAX;
size_t vec_leaf2_cache_bytes(cpuid_function* cpuid = prim_cpuid);
size_t vec_leaf2_cache_bytes_per_core(cpuid_function* cpuid = prim_cpuid);

}  // namespace talvo
