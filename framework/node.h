// What it takes to write a node: descriptors that read as a table, and methods that take their own state.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "framework/descriptor.h"
#include "framework/framework.h"
#include "framework/port.h"

namespace talvo {

// ---- Methods

namespace detail {

// Turns into a reference to whatever type a method asks for.
struct untyped {
  void* address;
  template <class T>
  operator T&() const {
    return *static_cast<T*>(address);
  }
};

}  // namespace detail

// Fits a method that takes `State&` into its slot. The method may leave out the arguments after the state.
template <auto Method, class Result, class... Rest>
Result zr_typed(zr_instance* zr, zr_handle handle, void* state, [[maybe_unused]] Rest... rest) {
  if constexpr (std::is_invocable_v<decltype(Method), zr_instance*, zr_handle, detail::untyped>) {
    return Method(zr, handle, detail::untyped{state});
  } else {
    return Method(zr, handle, detail::untyped{state}, rest...);
  }
}

// The same for a process method, which takes `State&` and, if it has asked for one, `Scratch&`.
template <auto Method>
zr_status zr_typed(void* state, [[maybe_unused]] void* scratch) {
  if constexpr (std::is_invocable_v<decltype(Method), detail::untyped>) {
    return Method(detail::untyped{state});
  } else {
    return Method(detail::untyped{state}, detail::untyped{scratch});
  }
}

// A state is never constructed: it starts as zero bytes, plus whatever the root has already written into
// its parameters, and `init` sets the rest.
template <class State>
int32_t zr_size_of(zr_instance*, zr_handle) {
  static_assert(std::is_standard_layout_v<State> && std::is_trivially_copyable_v<State>);
  static_assert(alignof(State) <= kStateAlignment);
  return sizeof(State);
}

// All nodes share one scratch block, so it keeps nothing from one call to the next.
template <class Scratch>
zr_status zr_scratch_of(zr_instance*, zr_handle, zr_scratch_req* request) {
  *request = {sizeof(Scratch), static_cast<uint32_t>(std::countr_zero(alignof(Scratch)))};
  return ZR_OK;
}

// An init method for a node whose `input` is the bus that it sits on.
template <class State>
zr_status zr_init_input(zr_instance* zr, zr_handle node, State& state) {
  state.input = zr_input_of(zr, node);
  return ZR_OK;
}

// A reset method: gives every parameter that takes part in this reset its descriptor's initial value.
zr_status zr_default_reset(zr_instance* zr, zr_handle node, void* state, uint32_t mode);

// A close method for states that begin with their 16-bit enable: switches the node off.
void zr_default_close(zr_instance* zr, zr_handle node, void* state);

// Methods that do nothing; an empty slot has the same effect.
template <class... Arguments>
zr_status zr_default_ok(Arguments...) {
  return ZR_OK;
}
inline void zr_default_nop(zr_instance*, zr_handle, void*) {}

// For a parameter's callbacks: the state of the node that the parameter belongs to.
template <class State>
State& zr_owner(const zr_instance* zr, zr_handle parameter) {
  return *static_cast<State*>(zr_get_state(zr, zr_parent(zr, parameter)));
}

// A parameter that holds another parameter's handle, so that one node can watch another's value.
using attenuation_handle = zr_fixed;

// The watched value, or null. Sign extension does no harm: a handle's bits beyond its path are ignored.
template <class Value = zr_fixed>
const Value* zr_watch(const zr_instance* zr, attenuation_handle handle) {
  return static_cast<const Value*>(zr_get_ptr(zr, static_cast<zr_handle>(handle)));
}

// ---- Descriptors

struct zr_value_traits {
  zr_fixed min = std::numeric_limits<zr_fixed>::min();
  zr_fixed max = std::numeric_limits<zr_fixed>::max();
  uint16_t fraction_bits = 0;
  zr_fixed initial = 0;
  uint32_t count = 1;
  uint16_t flags = kResetClass1;
  zr_data_type data_type = ZR_DATATYPE_SHORT;
  const zr_param_callbacks* callbacks = nullptr;
};

constexpr zr_entry_desc zr_value(zr_kind kind, zr_id id, int32_t offset, const zr_value_traits& traits,
                                 const zr_info& info) {
  return {.kind = kind,
          .memory_type = kind == ZR_KIND_CONSTANT ? kNoStorage : int16_t{0},
          .id = id,
          .min = traits.min,
          .max = traits.max,
          .initial = traits.initial,
          .fraction_bits = traits.fraction_bits,
          .data_type = traits.data_type,
          .offset = offset,
          .bytes = static_cast<int32_t>(traits.count * zr_element_size(traits.data_type)),
          .flags = traits.flags,
          .methods = traits.callbacks,
          .info = &info};
}

// A parameter at `offset` within its node's state.
constexpr zr_entry_desc zr_param(zr_id id, size_t offset, const zr_value_traits& traits,
                                 const zr_info& info) {
  return zr_value(ZR_KIND_PARAMETER, id, static_cast<int32_t>(offset), traits, info);
}

// A read-only value that `callbacks.get` computes on demand.
constexpr zr_entry_desc zr_computed(zr_id id, uint32_t count, const zr_param_callbacks& callbacks,
                                    const zr_info& info) {
  return zr_value(ZR_KIND_CONSTANT, id, 0, {.count = count, .flags = kReadOnly, .callbacks = &callbacks},
                  info);
}

template <size_t Count>
constexpr zr_entry_desc zr_constant(zr_id id, const zr_fixed (&value)[Count], const zr_info& info) {
  zr_entry_desc desc = zr_value(ZR_KIND_CONSTANT, id, 0, {.count = Count, .flags = kReadOnly}, info);
  desc.constant = value;
  return desc;
}

constexpr zr_entry_desc zr_config(zr_id id, zr_fixed min, zr_fixed max, const zr_info& info) {
  return zr_value(ZR_KIND_CONFIG, id, 0, {.min = min, .max = max, .flags = kLocked}, info);
}

// Floats that the framework places behind the node's state; `callbacks.size` gives their bytes.
constexpr zr_entry_desc zr_block(zr_id id, const zr_param_callbacks& callbacks, const zr_info& info) {
  return zr_value(
      ZR_KIND_BLOCK, id, zr_placed(alignof(float)),
      {.count = 0, .flags = kLocked | ZR_PRIVATE, .data_type = ZR_DATATYPE_RAW, .callbacks = &callbacks},
      info);
}

// The children that most nodes have.

inline constexpr zr_fixed kFirstVersion[] = {0, 1, 0, 0};
inline constexpr zr_info kVersionInfo{.name = u"Version", .help = u"Version number of this object."};
inline constexpr zr_info kEnableInfo{
    .name = u"Enable", .help = u"Switches this feature on or off.", .unit = u"Off;On;"};
inline constexpr zr_info kHeadroomInfo{
    .name = u"Headroom requirement",
    .help = u"Amount of headroom that this object requires from the dynamic headroom system.",
    .unit = u"dB"};

constexpr zr_entry_desc zr_version(const zr_fixed (&version)[4] = kFirstVersion) {
  return zr_constant("ver", version, kVersionInfo);
}

constexpr zr_entry_desc zr_enable(size_t offset, uint16_t flags = kResetClass1) {
  return zr_param("on", offset, {.min = 0, .max = 1, .flags = flags}, kEnableInfo);
}

constexpr zr_entry_desc zr_headroom(size_t offset, const zr_info& info = kHeadroomInfo) {
  return zr_param("hdrm", offset, {.fraction_bits = 10, .flags = kReadOnly}, info);
}

// All that a node's own file says about it. The tree adds the id and the flags, so one type can stand in
// several places.
struct zr_node_type {
  zr_info info;
  zr_methods methods;
  zr_children children;
};

constexpr zr_entry_desc zr_node(zr_id id, const zr_node_type& type, uint16_t flags = kLocked) {
  return {.kind = ZR_KIND_NODE,
          .id = id,
          .flags = flags,
          .methods = &type.methods,
          .info = &type.info,
          .children = &type.children};
}

// A bus's children are other nodes, so they too come from the tree.
constexpr zr_entry_desc zr_bus(zr_id id, const zr_node_type& type, const zr_children& children) {
  zr_entry_desc desc = zr_node(id, type);
  desc.kind = ZR_KIND_BUS;
  desc.children = &children;
  return desc;
}

constexpr zr_entry_desc zr_directory(zr_id id, const zr_children& children, const zr_info& info) {
  return {.kind = ZR_KIND_DIRECTORY, .id = id, .flags = kReadOnly, .info = &info, .children = &children};
}

}  // namespace talvo
