// A tree that has one of everything, and nodes that keep a log of what is done to them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "framework/node.h"
#include "tests/support/rig.h"

namespace talvo::test {

// Storage for the probe's parameters, which kProbeEntries finds by offsetof. A field that moves is
// followed automatically, but its type must go on matching the data type of its entry.
struct probe_state {
  zr_fixed gain;
  zr_fixed list[4];
  zr_fixed wrapping;
  zr_fixed output;
  zr_fixed masked;
  int32_t wide;
  float raw;
  char name;
  zr_input input;
};

// The bus owns the samples of its port, so they live exactly as long as its state.
struct bus_state {
  zr_fixed mrdy;
  float samples[kStereo * kBlockFrames];
};

// What the nodes have done, as in "a.update a.set b.process", and what a test wants their updates to do.
struct script {
  std::string log;
  // Keyed by the node's letter, so a test can steer one probe and leave the others alone.
  std::map<char, std::function<zr_status(zr_instance*, probe_state&)>> on_update;
  std::function<zr_status(probe_state&)> on_process;
  // Both buses write this, so it holds the changes reported by whichever ran last.
  int32_t child_changes = 0;

  void note(char node, const char* event) { log += std::string(log.empty() ? "" : " ") + node + "." + event; }
  std::string take_log() { return std::exchange(log, {}); }
};
// Shared by all trees in the program. Constructing a small_tree clears it, so a test must install
// its actions after that and should not let two trees overlap.
inline script the_script;

inline constexpr zr_info kNoTexts;

inline zr_status probe_init(zr_instance* zr, zr_handle node, probe_state& state) {
  // The cast keeps the lowest byte of the packed id, which is the whole name for one-letter nodes
  // such as a.
  state.name = static_cast<char>(zr_get_id(zr, node).word);
  return zr_init_input(zr, node, state);
}

// The input is fetched before the test's action runs, so the action sees the current one. A node
// without an action gets an empty function from the map and reports ZR_OK.
inline zr_status probe_update(zr_instance* zr, zr_handle, probe_state& state) {
  the_script.note(state.name, "update");
  zr_fetch(zr, state.input);
  const auto& action = the_script.on_update[state.name];
  return action ? action(zr, state) : ZR_OK;
}

// One action serves all probes here, unlike on_update; it can tell them apart by state.name.
inline zr_status probe_process(probe_state& state) {
  the_script.note(state.name, "process");
  return the_script.on_process ? the_script.on_process(state) : ZR_OK;
}

inline void probe_close(zr_instance*, zr_handle, probe_state& state) { the_script.note(state.name, "close"); }

// The callback receives the parameter's handle, and the log needs the letter of the node that owns
// it.
inline constexpr zr_param_callbacks kOnSet{
    .update = [](zr_instance* zr, zr_handle parameter, void*) -> zr_status {
      the_script.note(zr_owner<probe_state>(zr, parameter).name, "set");
      return ZR_OK;
    }};

// Nothing is stored: element i is worked out as i * i, counted from the start of the whole array.
// A read of four from 1 gives 1, 4, 9, 16.
inline constexpr zr_param_callbacks kSquares{
    .get = [](zr_instance*, zr_handle, uint32_t start, uint32_t count, zr_fixed* out) -> zr_status {
      for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<zr_fixed>((start + i) * (start + i));
      return ZR_OK;
    }};

// Runs while memory is still being measured, when no probe_state exists, so it goes through the
// tree to the block's sibling: a size of 3 gives 3072 bytes.
inline constexpr zr_param_callbacks kSizedByConfig{.size = [](zr_instance* zr, zr_handle block) {
  return 1024 * zr_get(zr, zr_find(zr, zr_parent(zr, block), "size"), 0);
}};

// The order is part of the handles, so new entries belong at the end. A minimum above the maximum,
// as in wrap and wide, switches clamping off.
inline constexpr zr_entry_desc kProbeEntries[] = {
    zr_version(),
    zr_param("gain", offsetof(probe_state, gain), {.min = -2080, .max = 0, .initial = -5}, kNoTexts),
    zr_param("list", offsetof(probe_state, list),
             {.min = -9, .max = 9, .initial = 2, .count = 4, .flags = kResetClass2, .callbacks = &kOnSet},
             kNoTexts),
    zr_param("wrap", offsetof(probe_state, wrapping), {.min = 1, .max = 0}, kNoTexts),
    zr_param("out", offsetof(probe_state, output), {.flags = kReadOnly}, kNoTexts),
    zr_param("mask", offsetof(probe_state, masked), {.flags = kLocked | ZR_NEEDSMASK}, kNoTexts),
    zr_param("wide", offsetof(probe_state, wide), {.min = 1, .max = 0, .data_type = ZR_DATATYPE_INT},
             kNoTexts),
    zr_param("raw", offsetof(probe_state, raw), {.flags = kLocked, .data_type = ZR_DATATYPE_RAW}, kNoTexts),
    zr_value(ZR_KIND_PARAMETER, "lent", zr_placed(2),
             {.min = 0, .max = 9, .count = 2, .flags = kLocked | ZR_PTR_OK}, kNoTexts),
    zr_computed("sqr", 5, kSquares, kNoTexts),
    zr_config("size", 1, 8, kNoTexts),
    zr_block("mem", kSizedByConfig, kNoTexts),
};

inline constexpr zr_node_type kProbe = {
    .methods = {.size = zr_size_of<probe_state>,
                .scratch = zr_scratch_of<qmf_slot>,
                .init = zr_typed<probe_init>,
                .reset = zr_default_reset,
                .update = zr_typed<probe_update>,
                .process = zr_typed<probe_process>,
                .close = zr_typed<probe_close>},
    .children = zr_children_of(kProbeEntries),
};

inline zr_status bus_init(zr_instance* zr, zr_handle bus, bus_state& state) {
  state.mrdy = 1;
  // The port reads and writes the array inside the bus's own state, which therefore must not move
  // once this has run.
  zr_port_set_buffers(zr, zr_input_of(zr, bus).port, std::as_writable_bytes(std::span(state.samples)),
                      state.samples);
  return ZR_OK;
}

inline constexpr zr_node_type kBus = {
    .methods = {.size = zr_size_of<bus_state>,
                .init = zr_typed<bus_init>,
                .postupdate = [](zr_instance*, zr_handle, void*, int32_t changes) -> zr_status {
                  the_script.child_changes = changes;
                  return ZR_OK;
                }}};

// Placed last in both buses, so that it does not shift the positions of the nodes.
inline constexpr zr_entry_desc kMaskReady =
    zr_param("mrdy", offsetof(bus_state, mrdy), {.flags = kLocked}, kNoTexts);
inline constexpr zr_entry_desc kInnerEntries[] = {zr_node("b", kProbe), kMaskReady};
inline constexpr zr_children kInnerChildren = zr_children_of(kInnerEntries);
// The order sets the handles as well as the order of processing, a before b. Only c may be
// dropped.
inline constexpr zr_entry_desc kOuterEntries[] = {zr_node("a", kProbe), zr_bus("bus", kBus, kInnerChildren),
                                                  zr_node("c", kProbe, kDroppable), kMaskReady};
inline constexpr zr_children kOuterChildren = zr_children_of(kOuterEntries);
inline constexpr zr_entry_desc kSmallTree = zr_bus("//", kBus, kOuterChildren);

struct small_tree : instance {
  small_tree() : instance(kSmallTree) { the_script = {}; }

  // Brings it to where a stream is running and the log is empty.
  void start(zr_format_cb on_format = nullptr, void* user = nullptr) {
    // The order matters: a format is refused before init, and the first block carries out the
    // initial updates, whose entries are then cleared from the log.
    EXPECT_EQ(init(on_format, user), ZR_OK);
    EXPECT_EQ(set_format(48000, kStereo), ZR_OK);
    EXPECT_EQ(process(), ZR_OK);
    the_script.log.clear();
  }
};

}  // namespace talvo::test
