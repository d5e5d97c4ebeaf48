// The two walks of a running instance. Changes of parameters and formats only leave marks; before a block,
// update passes visit the marked parts of the tree until nothing more changes. The process walk then runs
// the nodes in child order, which is the signal chain.
#include <algorithm>

#include "framework/fp_guard.h"
#include "framework/instance.h"

namespace talvo {
namespace {

// One more pass runs when the last of these still asks for it, but the block fails.
constexpr int kMaxSettlingPasses = 10;

// The latest result that says anything, except that good news never hides a failure.
zr_status combine(zr_status earlier, zr_status later) {
  return later == ZR_OK || (earlier < 0 && later > 0) ? earlier : later;
}

bool any_port_changed(const zr_instance* zr) {
  return std::ranges::any_of(zr->ports, [](const zr_port& port) { return port.changes != 0; });
}

bool any_port_pending(const zr_instance* zr) { return std::ranges::any_of(zr->ports, &zr_port::pending); }

// A failure leaves the path to it marked, so that the next block tries again.
zr_status walk_update(zr_instance* zr, zr_position at, uint16_t marks) {
  if (at->desc->memory_type == kNoStorage || !at->in_use()) return ZR_OK;
  if (!(at->flags & marks) && !any_port_changed(zr)) return ZR_OK;

  const zr_methods& methods = at->methods();
  zr_status result = methods.update ? methods.update(zr, at.handle, at->storage) : ZR_OK;
  if (result >= 0) {
    at->flags &= ~marks;
    int32_t child_changes = 0;
    for (uint32_t n = 0; n < at.child_count(); ++n) {
      const zr_status child_result = walk_update(zr, at.child(n), marks);
      result = combine(result, child_result);
      child_changes |= std::max(child_result, 0);
    }
    if (methods.postupdate) {
      result = combine(result, methods.postupdate(zr, at.handle, at->storage, child_changes));
    }
  }
  if (result < 0) at->flags |= ZR_DIRTY;
  return result;
}

// Takes whatever has been touched back to how it is at the head of the chain.
void rewind(zr_port& port) {
  if (port.changes & kCountChanged) port.current.channels = port.requested.channels;
  if (port.changes & kIdsChanged) port.current.ids = port.requested.ids;
  if (port.changes & kRateChanged) port.current.rate = port.requested.rate;
  if (port.changes & kBlockChanged) port.current.block = port.requested.block;
  if (port.changes & kBufferChanged) port.output = port.input;
  if (!port.mask_ready || *port.mask_ready != 0) port.pending = true;
}

bool same_format(const zr_stream_format& a, const zr_stream_format& b) {
  return a.block == b.block && a.rate == b.rate && a.channels == b.channels && a.latency == b.latency &&
         std::equal(a.ids.begin(), a.ids.begin() + std::min(a.channels, kMaxChannels), b.ids.begin());
}

void announce(zr_instance* zr, zr_port& port) {
  const zr_stream_format& format = port.current;
  if (same_format(format, port.announced)) return;
  zr->on_format(zr, port.handle, zr_rate_from_index(format.rate), format.block, format.channels,
                static_cast<int32_t>(format.latency), format.ids.data(), zr->user);
  port.announced = format;
}

zr_status zr_update_pass(zr_instance* zr, bool& again) {
  for (zr_port& port : zr->ports) rewind(port);
  const uint16_t marks = ZR_DIRTY | (any_port_pending(zr) ? ZR_MASK_PENDING : 0);
  const zr_position root = zr->root();
  const zr_status result = walk_update(zr, root, marks);
  if (result < 0) return result;

  for (zr_port& port : zr->ports) port.changes = 0;
  if (!(root->flags & marks) && zr->on_format) {
    for (zr_port& port : zr->ports) announce(zr, port);
  }
  again = root->flags & marks;  // the walk or the callback has set something
  return result;
}

zr_status walk_process(const zr_entry& entry, void* scratch) {
  zr_status result =
      entry.flags & ZR_HAS_PROCESS ? entry.desc->methods->process(entry.storage, scratch) : ZR_OK;
  if (entry.flags & ZR_HAS_ACTIVE_CHILD) {
    for (const zr_entry& child : entry.children()) {
      if (child.flags & (ZR_HAS_PROCESS | ZR_HAS_ACTIVE_CHILD)) {
        result = combine(result, walk_process(child, scratch));
      }
    }
  }
  return result;
}

}  // namespace

zr_status zr_settle(zr_instance* zr) {
  zr_status changes = 0;
  for (int pass = 0; pass <= kMaxSettlingPasses; ++pass) {
    bool again = false;
    const zr_status result = zr_update_pass(zr, again);
    if (result < 0) return result;
    changes |= result;
    if (!again && pass < kMaxSettlingPasses) return changes;
  }
  return ZR_ERR_UNSETTLED;
}

zr_status zr_process(zr_instance* zr, void* scratch) {
  if (zr->state == ZR_STATE_OPEN) return ZR_ERR_STATE;
  const zr_status changes = zr->state == ZR_STATE_SETTLED ? ZR_OK : zr_settle(zr);
  if (changes < 0) return changes;
  zr->state = ZR_STATE_IDLE;

  const fp_guard guard(fp_guard::kFlushToZero | fp_guard::kDenormalsAreZero | fp_guard::kMaskUnderflow);
  const zr_status result = walk_process(*zr->entries, scratch);
  for (zr_port& port : zr->ports) port.pending = false;
  return result < 0 ? result : changes | result;
}

}  // namespace talvo
