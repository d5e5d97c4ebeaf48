// The two excitation buses. They do no work themselves: a bus's state is the store of its records, and its
// port points its nodes at them.
#include <cstddef>

#include "nodes/excitation/records.h"
#include "nodes/nodes.h"

namespace talvo {
namespace {

// `capacity` records follow it.
template <class Record>
struct exc_bus {
  // The records start right behind the state, which is aligned only as its one uint32_t, so a
  // record with a stricter alignment would be misplaced.
  static_assert(alignof(Record) <= alignof(uint32_t));
  static constexpr size_t kRecordBytes = sizeof(Record);

  uint32_t capacity;
};
using exc_log_bus = exc_bus<exc_log_record>;
using exc_lin_bus = exc_bus<exc_lin_record>;

zr_handle find_capacity(const zr_instance* zr, zr_handle bus) { return zr_find(zr, bus, kMaxOutputs.id); }

// A capacity of 0 becomes kMaxChannels. The result is written back to the entry so that
// exc_bus_size and exc_bus_init, which both read it there, agree on the count. This has to run
// before them: with the 0 still in place, the size would cover no records at all.
zr_status exc_bus_preneeds(zr_instance* zr, zr_handle bus) {
  const zr_handle mxou = find_capacity(zr, bus);
  if (!mxou) return ZR_ERR_NOTFOUND;
  const int32_t capacity = zr_get(zr, mxou, 0);
  zr_set(zr, mxou, 0, capacity != 0 ? capacity : int32_t{kMaxChannels});
  return ZR_OK;
}

// One block holds the state and its records: with a capacity of 2, the state plus two records.
template <class State>
int32_t exc_bus_size(zr_instance* zr, zr_handle bus) {
  const zr_handle mxou = find_capacity(zr, bus);
  const uint32_t capacity = mxou ? zr_get(zr, mxou, 0) : kMaxChannels;
  return static_cast<int32_t>(sizeof(State) + capacity * State::kRecordBytes);
}

template <class State>
zr_status exc_bus_init(zr_instance* zr, zr_handle bus, State& state) {
  const zr_handle mxou = find_capacity(zr, bus);
  if (!mxou) return ZR_ERR_NOTFOUND;
  state.capacity = zr_get(zr, mxou, 0);
  auto* const records = reinterpret_cast<std::byte*>(&state + 1);
  // The area spans the whole store and the buffer starts at its first byte, so a node that
  // measures its room from the buffer finds space for `capacity` records.
  zr_port_set_buffers(zr, zr_input_of(zr, bus).port, {records, state.capacity * State::kRecordBytes},
                      records);
  return ZR_OK;
}

constexpr auto le_size = exc_bus_size<exc_log_bus>;
constexpr auto le_init = exc_bus_init<exc_log_bus>;
constexpr auto e_size = exc_bus_size<exc_lin_bus>;
constexpr auto e_init = exc_bus_init<exc_lin_bus>;

}  // namespace

constexpr zr_node_type le_bus = {
    .info = {.name = u"Log Excitation Bus"},
    .methods = {.size = le_size, .preneeds = exc_bus_preneeds, .init = zr_typed<le_init>},
};

constexpr zr_node_type e_bus = {
    .info = {.name = u"Linear Excitation Bus"},
    .methods = {.size = e_size, .preneeds = exc_bus_preneeds, .init = zr_typed<e_init>},
};

}  // namespace talvo
