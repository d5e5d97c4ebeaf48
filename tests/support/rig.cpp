/*
 * Runs framework instances in memory that the test side owns. The constructor sizes the header
 * from the root descriptor and opens the tree in it; init then asks the opened tree for its state
 * and scratch needs, allocates both and initialises. Parameters are reached by path through
 * handles, and process runs a block with the scratch. A node_rig builds its own small tree first
 * and binds its buffer before the same init.
 */
#include "tests/support/rig.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "framework/instance.h"

namespace talvo::test {

std::vector<instance::line> instance::allocate(uint64_t bytes) {
  // The extra line rounds up and keeps the vector from being empty: 100 bytes give 2 lines, 0
  // bytes give 1.
  return std::vector<line>(bytes / sizeof(line) + 1);
}

instance::instance(const zr_entry_desc& root) : header_(allocate(zr_sizeof(root))) {
  EXPECT_EQ(zr_open(zr(), zr_sizeof(root), root), ZR_OK);
}

instance::~instance() { zr_close(zr()); }

zr_status instance::init(zr_format_cb on_format, void* user) {
  zr_mem_block memory;
  zr_scratch_req scratch;
  if (const zr_status status = zr_needs(zr(), kRootHandle, &memory)) return status;
  if (const zr_status status = zr_scratch_needs(zr(), kRootHandle, &scratch)) return status;
  state_ = allocate(memory.size);
  scratch_ = allocate(scratch.bytes);
  memory.block = state_.data();
  return zr_init(zr(), &memory, on_format, user);
}

zr_status instance::set_format(uint32_t rate_hz, uint32_t channels, const zr_channel_ids& ids,
                               uint32_t block) {
  return zr_set_io_format(zr(), kRootHandle, rate_hz, block, static_cast<int32_t>(channels), ids.data());
}

zr_status instance::process() {
  // Four 0xFF bytes read as a float are a NaN, so a node that uses scratch before writing it
  // spoils its output visibly. The fill is repeated for each block.
  std::ranges::fill(std::as_writable_bytes(std::span(scratch_)), std::byte{0xFF});
  return zr_process(zr(), scratch_.data());
}

void instance::set(std::string_view path, int value) {
  // A wrong path returns here, before anything is written.
  ASSERT_NE(handle(path), 0u) << path;
  EXPECT_EQ(zr_set_internal(zr(), handle(path), 0, value), value) << path;
}

void instance::set(std::string_view path, std::span<const zr_fixed> values) {
  const auto count = static_cast<uint32_t>(values.size());
  EXPECT_EQ(zr_set_bulk_internal(zr(), handle(path), 0, count, ZR_DATATYPE_SHORT, values.data()), ZR_OK)
      << path;
}

int instance::get(std::string_view path, uint32_t index) {
  int32_t value = 0;
  EXPECT_EQ(zr_get_bulk(zr(), handle(path), index, 1, ZR_DATATYPE_INT, &value), ZR_OK) << path;
  return value;
}

std::vector<zr_fixed> instance::get_all(std::string_view path) {
  const uint32_t count = zr_get_count(zr(), handle(path));
  std::vector<zr_fixed> values(count);
  EXPECT_EQ(zr_get_bulk(zr(), handle(path), 0, count, ZR_DATATYPE_SHORT, values.data()), ZR_OK) << path;
  return values;
}

zr_stream_format instance::output_format() { return zr()->ports[0].current; }

// The descriptors are copied because the initializer list's array does not outlive the
// constructing expression. `root` points at `children`, so the tree has to stay where it was
// built.
detail::rig_tree::rig_tree(std::initializer_list<zr_entry_desc> nodes, size_t input_offset)
    : buffer_offset(input_offset),
      descriptors(nodes),
      children(zr_children_of(descriptors)),
      root{.kind = ZR_KIND_BUS, .id = "//", .children = &children} {}

// Hides instance::init, which is not virtual: a call through an `instance` reference would leave
// the buffers unbound.
zr_status node_rig::init() {
  zr_port_set_buffers(zr(), 0, area, input());
  return instance::init();
}

namespace {

zr_status wire_gain(zr_instance* zr, zr_handle node, void*, uint32_t) {
  // Child 1 is fixed, so the wired node must stand first in the rig and the node with `hatt`
  // second.
  const zr_handle hatt = zr_find(zr, zr_child(zr, kRootHandle, 1), "hatt");
  zr_set_internal(zr, hatt, 0, static_cast<int32_t>(zr_find(zr, node, "agc")));
  return ZR_OK;
}
constexpr zr_info kNoInfo;
constexpr zr_entry_desc kVolumeChildren[] = {zr_param("agc", 0, {}, kNoInfo)};

}  // namespace

constexpr zr_node_type kWiredVolume{.methods = {.size = zr_size_of<zr_fixed>, .init = wire_gain},
                                    .children = zr_children_of(kVolumeChildren)};

}  // namespace talvo::test
