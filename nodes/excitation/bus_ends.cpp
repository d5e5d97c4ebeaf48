// The ports of a bus's head and tail, and the moves of single-bus mode.
#include "nodes/excitation/bus_ends.h"

#include <cstring>

namespace talvo {

bus_end bus_end_of(const zr_instance* zr, zr_handle node) {
  return {.outside = zr_input_of(zr, node, 1), .own = zr_input_of(zr, node)};
}

zr_status fetch_bus_end(const zr_instance* zr, bus_end& end, bool single) {
  zr_fetch(zr, end.outside);
  zr_fetch(zr, end.own);
  // signal() picks its port by this flag, so the flag must be set before the rate is tested.
  end.single = single;
  return is_supported(end.signal().rate) ? ZR_OK : ZR_ERR_RATE;
}

zr_status check_room(const zr_instance* zr, const bus_end& end, size_t record_bytes, uint32_t channels) {
  const std::span<std::byte> area = zr_port_area(zr, end.own.port);
  // Counted from where the buffer starts, not from the start of the area.
  const auto room = static_cast<size_t>(area.data() + area.size() - static_cast<std::byte*>(end.own.buffer));
  if (end.single) return record_bytes + channels * sizeof(qmf_channel) <= room ? ZR_OK : ZR_ERR_STATE;
  return record_bytes <= room ? ZR_OK : ZR_ERR_CHANCOUNT;
}

zr_status check_linear_room(const zr_instance* zr, const bus_end& end) {
  const uint32_t channels = end.signal().channels;
  if (channels > kMaxChannels) return ZR_ERR_CHANCOUNT;
  return check_room(zr, end, channels * sizeof(exc_lin_record), channels);
}

// The frame has to move first, or the records would overwrite its start. Source and target can
// overlap, hence memmove. The frame then ends records.size() bytes past the span, which is the
// extra space that check_room asks for.
void insert_records(qmf_frame frame, std::span<const std::byte> records) {
  std::byte* const start = std::as_writable_bytes(frame).data();
  std::memmove(start + records.size(), start, frame.size_bytes());
  std::memcpy(start, records.data(), records.size());
}

// The records are copied out first, because the frame then moves down over them. That move reads
// records.size() bytes past the end of `frame`.
void extract_records(qmf_frame frame, std::span<std::byte> records) {
  std::byte* const start = std::as_writable_bytes(frame).data();
  std::memcpy(records.data(), start, records.size());
  std::memmove(start, start + records.size(), frame.size_bytes());
}

}  // namespace talvo
