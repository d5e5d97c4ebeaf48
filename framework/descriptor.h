// The static tree. Every bus, node, parameter and constant of a processing chain is one constant
// descriptor; an instance mirrors the tree at run time and addresses its positions by handle.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace talvo {

struct zr_instance;

// Zero is success and negative values are failures. Updates use positive values to report changes.
using zr_status = int32_t;
enum : zr_status {
  ZR_OK = 0,
  ZR_ERR_MEMORY = -1,
  ZR_ERR_HANDLE = -2,
  ZR_ERR_RANGE = -3,
  ZR_ERR_READONLY = -4,
  ZR_ERR_NOTFOUND = -5,
  ZR_ERR_CHANNELS = -6,
  ZR_ERR_RATE = -7,
  ZR_ERR_UNSETTLED = -8,
  ZR_ERR_BLOCKSIZE = -9,
  ZR_ERR_DATATYPE = -10,
  ZR_ERR_STATE = -11,
  ZR_ERR_CHANCOUNT = -12,
  ZR_ERR_CHANID = -13,
};

// The path to an entry: bit 0 set, then each level's 1-based child index in as many bits as that level
// needs, the root's level lowest. Zero names nothing.
using zr_handle = uint32_t;
inline constexpr zr_handle kRootHandle = 1;

// A parameter's value: fixed point with the descriptor's fraction bits.
using zr_fixed = int16_t;

// Up to four characters, compared as one little-endian word.
struct zr_id {
  uint32_t word = 0;

  constexpr zr_id() = default;
  constexpr zr_id(const char* name) : zr_id(std::string_view(name)) {}
  constexpr explicit zr_id(std::string_view name) {
    for (size_t i = 0; i < name.size() && i < 4; ++i) word |= uint32_t{uint8_t(name[i])} << (8 * i);
  }
  constexpr bool operator==(const zr_id&) const = default;
};

enum zr_kind : uint16_t {
  ZR_KIND_NONE = 0,
  ZR_KIND_DIRECTORY = 1,
  ZR_KIND_CONSTANT = 2,  // no storage: the descriptor points at the value, or a callback computes it
  ZR_KIND_PARAMETER = 3,
  ZR_KIND_BUS = 4,  // a node that owns a port
  ZR_KIND_NODE = 5,
  ZR_KIND_BLOCK = 6,   // memory that the framework places for a node
  ZR_KIND_CONFIG = 7,  // set before `zr_needs`, so it lives in its own entry
};

enum zr_data_type : int16_t {
  ZR_DATATYPE_NONE = -1,
  ZR_DATATYPE_INT = 1,
  ZR_DATATYPE_SHORT = 2,
  ZR_DATATYPE_SHORT_3 = 3,  // 3 and 4 behave as SHORT, 5 as INT
  ZR_DATATYPE_SHORT_4 = 4,
  ZR_DATATYPE_INT_5 = 5,
  ZR_DATATYPE_OPAQUE32 = 6,  // 6, 7 and 9 can be counted but not set or read by element
  ZR_DATATYPE_OPAQUE64 = 7,
  ZR_DATATYPE_CHAR = 8,
  ZR_DATATYPE_RAW = 9,
};

constexpr uint32_t zr_element_size(int type) {
  constexpr uint8_t kSizes[] = {0, 4, 2, 2, 2, 4, 4, 8, 1, 4};
  return type > 0 && type <= ZR_DATATYPE_RAW ? kSizes[type] : 0;
}

enum : uint16_t {
  // Given by the descriptor.
  ZR_USE = 0x0001,  // only entries in use get storage and method calls
  ZR_READONLY = 0x0002,
  ZR_USELOCK = 0x0004,    // ZR_USE and ZR_USELOCK cannot be changed
  ZR_PRIVATE = 0x0008,    // not meant for the host
  ZR_COPY_PTR = 0x0010,   // a bulk set keeps the caller's array as the storage
  ZR_NEEDSMASK = 0x0100,  // a change waits until the buses have masked the glitch
  ZR_PTR_OK = 0x0800,     // ZR_COPY_PTR may be set
  ZR_RESET = 0x1000,
  ZR_RESET_CLASS1 = 0x8000,  // with ZR_RESET: class 1; without it, class 2
  // Kept by the framework.
  ZR_DIRTY = 0x0020,  // set since the last update pass that visited the entry
  ZR_HAS_PROCESS = 0x0040,
  ZR_HAS_ACTIVE_CHILD = 0x0080,  // some descendant has a process method
  ZR_MASK_PENDING = 0x0200,
  ZR_SET_MARK = 0x2000,
  ZR_USER_SET = 0x4000,  // has been set at some time
};

// The combinations of flags that descriptors use.
inline constexpr uint16_t kDroppable = ZR_USE;
inline constexpr uint16_t kLocked = ZR_USE | ZR_USELOCK;
inline constexpr uint16_t kReadOnly = kLocked | ZR_READONLY;
inline constexpr uint16_t kResetClass1 = kLocked | ZR_RESET | ZR_RESET_CLASS1;
inline constexpr uint16_t kResetClass2 = kLocked | ZR_RESET;

// Bits of a reset mode.
inline constexpr uint32_t kResetModeClass1 = 1;
inline constexpr uint32_t kResetModeClass2 = 2;
inline constexpr uint32_t kResetModeAll = kResetModeClass1 | kResetModeClass2;

// The texts that document an entry. The module carries them and never reads them.
struct zr_info {
  const char16_t* name = nullptr;
  const char16_t* help = nullptr;
  const char16_t* long_help = nullptr;
  const char16_t* unit = nullptr;  // or the names of the values 0, 1, 2 ..., each followed by ';'
};

struct zr_scratch_req {
  uint64_t bytes = 0;
  uint32_t alignment = 0;  // as a power of two
};

// The operations of a bus or node. Parameters have the same table; any slot may be null.
struct zr_methods {
  // Bytes of state, or a failure. For a parameter: its capacity in bytes.
  int32_t (*size)(zr_instance*, zr_handle) = nullptr;
  zr_status (*scratch)(zr_instance*, zr_handle, zr_scratch_req*) = nullptr;
  // Settles configuration values before `size` is asked, also for an entry that is not in use.
  zr_status (*preneeds)(zr_instance*, zr_handle) = nullptr;
  // `child_shift` is the bit at which the children's index starts in their handles.
  zr_status (*init)(zr_instance*, zr_handle, void* state, uint32_t child_shift) = nullptr;
  zr_status (*reset)(zr_instance*, zr_handle, void* state, uint32_t mode) = nullptr;
  // A positive result is a set of bits for the parent's `postupdate`. For a parameter this is the on-set
  // callback, which also fires in the first pass and in any pass in which a port has changed.
  zr_status (*update)(zr_instance*, zr_handle, void* state) = nullptr;
  zr_status (*postupdate)(zr_instance*, zr_handle, void* state, int32_t child_changes) = nullptr;
  zr_status (*process)(void* state, void* scratch) = nullptr;
  // Computes the elements of a value that has no storage.
  zr_status (*get)(zr_instance*, zr_handle, uint32_t start, uint32_t count, zr_fixed* out) = nullptr;
  void (*close)(zr_instance*, zr_handle, void* state) = nullptr;
};
using zr_param_callbacks = zr_methods;  // of which `size`, `update` and `get` are used

struct zr_entry_desc;

struct zr_children {
  const zr_entry_desc* first = nullptr;
  uint32_t count = 0;
  uint32_t index_bits = 0;
};

inline constexpr int16_t kNoStorage = -1;  // in place of a memory type
inline constexpr uint16_t kNoFractionBits = 0xFFFF;

// The descriptor offset that has the framework place an entry behind its parent's own bytes.
constexpr int32_t zr_placed(size_t alignment) { return -1 - std::countr_zero(alignment); }

// Every node's state starts on a boundary that suits four-lane vectors.
inline constexpr size_t kStateAlignment = 16;

struct zr_entry_desc {
  zr_kind kind = ZR_KIND_NONE;
  int16_t memory_type = 0;
  zr_id id;
  zr_fixed min = 0;  // writes are clamped to the range, unless max < min
  zr_fixed max = 0;
  zr_fixed initial = 0;  // what a reset gives every element
  uint16_t fraction_bits = kNoFractionBits;
  zr_data_type data_type = ZR_DATATYPE_NONE;
  int32_t offset = zr_placed(kStateAlignment);  // or, from 0 up, the position inside the parent's state
  int32_t bytes = 0;
  uint16_t flags = kLocked;
  const zr_methods* methods = nullptr;
  const zr_info* info = nullptr;
  const zr_children* children = nullptr;
  const void* constant = nullptr;
};

constexpr zr_children zr_children_of(std::span<const zr_entry_desc> children) {
  const auto count = static_cast<uint32_t>(children.size());
  return {children.data(), count, static_cast<uint32_t>(std::bit_width(count))};
}

}  // namespace talvo
