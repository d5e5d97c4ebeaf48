// The two excitation buses. They do no work themselves: a bus's state is the store of its records, and its
// port points its nodes at them.
#include <cstddef>

#include "nodes/excitation/records.h"
#include "nodes/nodes.h"

namespace talvo {
namespace {

// `capacity` records follow it.
struct exc_bus_header {
  uint32_t capacity;
};

zr_handle find_capacity(const zr_instance* zr, zr_handle bus) { return zr_find(zr, bus, kMaxOutputs.id); }

zr_status exc_bus_preneeds(zr_instance* zr, zr_handle bus) {
  const zr_handle mxou = find_capacity(zr, bus);
  if (!mxou) return ZR_ERR_NOTFOUND;
  const int32_t capacity = zr_get(zr, mxou, 0);
  zr_set(zr, mxou, 0, capacity != 0 ? capacity : kMaxChannels);
  return ZR_OK;
}

template <class Record>
int32_t exc_bus_size(zr_instance* zr, zr_handle bus) {
  static_assert(alignof(Record) <= alignof(exc_bus_header));
  const zr_handle mxou = find_capacity(zr, bus);
  const uint32_t capacity = mxou ? zr_get(zr, mxou, 0) : kMaxChannels;
  return static_cast<int32_t>(sizeof(exc_bus_header) + capacity * sizeof(Record));
}

template <class Record>
zr_status exc_bus_init(zr_instance* zr, zr_handle bus, exc_bus_header& header) {
  const zr_handle mxou = find_capacity(zr, bus);
  if (!mxou) return ZR_ERR_NOTFOUND;
  header.capacity = zr_get(zr, mxou, 0);
  auto* const records = reinterpret_cast<std::byte*>(&header + 1);
  zr_port_set_buffers(zr, zr_input_of(zr, bus).port, {records, header.capacity * sizeof(Record)}, records);
  return ZR_OK;
}

constexpr auto le_size = exc_bus_size<exc_log_record>;
constexpr auto le_init = exc_bus_init<exc_log_record>;
constexpr auto e_size = exc_bus_size<exc_lin_record>;
constexpr auto e_init = exc_bus_init<exc_lin_record>;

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
