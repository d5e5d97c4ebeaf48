/*
 * Turns CPUID answers into cache sizes in bytes, by two routes that share the helper `ask`.
 * probe_largest_cache prefers the explicit list of leaf 4 and looks up leaf 2 descriptors only
 * where leaf 4 is absent. The vec_ probes look up leaf 2 in the shorter table of large caches and
 * report failure as kUnknownCache instead of a status. Only prim_largest_cache_size remembers its
 * answer.
 */
#include "primitives/cache_probe.h"

#include <cpuid.h>

#include <algorithm>
#include <cstring>

namespace talvo {
namespace {

// Intel's published descriptors of second- and third-level caches.
constexpr leaf2_cache kLeaf2Caches[] = {
    {0xEC, 24576}, {0xEB, 18432}, {0x4D, 16384}, {0xEA, 12288}, {0x4C, 12288}, {0xE4, 8192}, {0xDE, 8192},
    {0x4B, 8192},  {0x47, 8192},  {0x4E, 6144},  {0x4A, 6144},  {0xE3, 4096},  {0xDD, 4096}, {0xD8, 4096},
    {0x49, 4096},  {0x29, 4096},  {0x46, 4096},  {0x48, 3072},  {0xE2, 2048},  {0xDC, 2048}, {0xD7, 2048},
    {0xD2, 2048},  {0x25, 2048},  {0x7D, 2048},  {0x85, 2048},  {0x45, 2048},  {0xD6, 1024}, {0xD1, 1024},
    {0x23, 1024},  {0x87, 1024},  {0x7C, 1024},  {0x78, 1024},  {0x84, 1024},  {0x44, 1024}, {0xD0, 512},
    {0x22, 512},   {0x7B, 512},   {0x80, 512},   {0x86, 512},   {0x3E, 512},   {0x7F, 512},  {0x83, 512},
    {0x43, 512},   {0x3D, 384},   {0x21, 256},   {0x7A, 256},   {0x82, 256},   {0x3C, 256},  {0x3F, 256},
    {0x42, 256},   {0x3A, 192},   {0x79, 128},   {0x39, 128},   {0x3B, 128},   {0x41, 128},
};
// Counting gives the length of a prefix only because the table never rises in size. A new entry
// must go in at its place, or the span below would cut off the wrong caches.
constexpr size_t kLargeCacheCount =
    std::ranges::count_if(kLeaf2Caches, [](leaf2_cache cache) { return cache.kibibytes >= 512; });

constexpr uint32_t kDescriptorLeaf = 2;
constexpr uint32_t kParameterLeaf = 4;

struct registers {
  uint32_t eax, ebx, ecx, edx;
};

registers ask(cpuid_function* cpuid, uint32_t leaf, uint32_t subleaf = 0) {
  uint32_t out[4] = {};
  cpuid(out, leaf, subleaf);
  return {out[0], out[1], out[2], out[3]};
}

bool has_leaf(cpuid_function* cpuid, int32_t leaf) { return prim_cpuid_max_leaf(cpuid) >= leaf; }

// Bit 31 marks a register without valid descriptors. The loop ends when the rest of the word is
// zero, not at a zero byte, so 0x00430000 still yields 0x43.
bool holds_descriptor(uint32_t word, uint8_t descriptor) {
  constexpr uint32_t kNoDescriptors = 1u << 31;
  if (word & kNoDescriptors) return false;
  for (; word != 0; word >>= 8) {
    if ((word & 0xFF) == descriptor) return true;
  }
  return false;
}

// The largest data or unified cache of leaf 4, or 0.
int32_t largest_listed_cache(cpuid_function* cpuid) {
  // The bound ends the loop even if a CPUID function never reports the end of the list.
  constexpr uint32_t kMaxCaches = 32, kEndOfList = 0, kInstructionCache = 2;
  int32_t largest = 0;
  for (uint32_t index = 0; index < kMaxCaches; ++index) {
    const registers cache = ask(cpuid, kParameterLeaf, index);
    const uint32_t type = cache.eax & 0x1F;
    if (type == kEndOfList) break;
    if (type == kInstructionCache) continue;
    const uint32_t ways = (cache.ebx >> 22) + 1;
    const uint32_t partitions = (cache.ebx >> 12 & 0x3FF) + 1;
    const uint32_t line_bytes = (cache.ebx & 0xFFF) + 1;
    const uint32_t sets = cache.ecx + 1;
    // CPUID stores each factor less one. With 7, 0, 63 and 1023 in the fields, this is 8 * 1 * 64
    // * 1024 = 524,288 bytes.
    largest = std::max(largest, static_cast<int32_t>(ways * partitions * line_bytes * sets));
  }
  return largest;
}

}  // namespace

constinit const std::span<const leaf2_cache> prim_leaf2_size_table{kLeaf2Caches, kLargeCacheCount};

void prim_cpuid(uint32_t out[4], uint32_t leaf, uint32_t subleaf) {
  __cpuid_count(leaf, subleaf, out[0], out[1], out[2], out[3]);
}

int32_t prim_cpuid_max_leaf(cpuid_function* cpuid) { return static_cast<int32_t>(ask(cpuid, 0).eax); }

int32_t prim_cpu_vendor_matches(cpuid_function* cpuid) {
  const registers answer = ask(cpuid, 0);
  // The vendor name is spread over EBX, EDX and ECX in that order. The comparison covers 12 bytes
  // and leaves out the terminator of the literal.
  const uint32_t vendor[] = {answer.ebx, answer.edx, answer.ecx};
  return std::memcmp(vendor, "GenuineIntel", sizeof vendor) == 0;
}

int32_t prim_cache_size_leaf2(std::span<const leaf2_cache> table, cpuid_function* cpuid) {
  const registers answer = ask(cpuid, kDescriptorLeaf);
  // The low byte of EAX is no descriptor: it counts the calls that the whole list takes.
  if ((answer.eax & 0xFF) != 1) return -1;
  // The table is the outer loop, so the largest reported cache wins wherever its descriptor stands
  // in the registers.
  for (const leaf2_cache& cache : table) {
    for (uint32_t word : {answer.eax & ~0xFFu, answer.ebx, answer.ecx, answer.edx}) {
      if (holds_descriptor(word, cache.descriptor)) return cache.kibibytes * 1024;
    }
  }
  return -1;
}

prim_status probe_largest_cache(int32_t* bytes, cpuid_function* cpuid) {
  *bytes = 0;
  if (!prim_cpuid_present() || !has_leaf(cpuid, kDescriptorLeaf) || !prim_cpu_vendor_matches(cpuid)) {
    return PRIM_WARN_CPU;
  }
  const int32_t found = has_leaf(cpuid, kParameterLeaf) ? largest_listed_cache(cpuid)
                                                        : prim_cache_size_leaf2(kLeaf2Caches, cpuid);
  // This catches both the 0 of an empty leaf 4 list and the -1 of leaf 2. An empty list does not
  // fall back to leaf 2.
  if (found <= 0) return PRIM_WARN_CACHE;
  *bytes = found;
  return PRIM_OK;
}

prim_status prim_largest_cache_size(int32_t* bytes) { return remembered_largest_cache<prim_cpuid>(bytes); }

size_t vec_leaf2_cache_bytes(cpuid_function* cpuid) {
  if (!prim_cpu_vendor_matches(cpuid)) return kUnknownCache;
  const int32_t bytes = prim_cache_size_leaf2(prim_leaf2_size_table, cpuid);
  return bytes < 0 ? kUnknownCache : static_cast<size_t>(bytes);
}

size_t vec_leaf2_cache_bytes_per_core(cpuid_function* cpuid) {
  const size_t bytes = vec_leaf2_cache_bytes(cpuid);
  // The unknown size must pass undivided, since a fraction of SIZE_MAX would look like a real one.
  if (bytes == kUnknownCache || !has_leaf(cpuid, kParameterLeaf)) return bytes;
  // The top six bits hold the core count less one: 3 means 4 cores, and 8 MiB becomes 2 MiB each.
  const uint32_t cores = (ask(cpuid, kParameterLeaf).eax >> 26) + 1;
  return bytes / cores;
}

}  // namespace talvo
