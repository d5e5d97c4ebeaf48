// The caller's side of a port: asking for a format, and moving blocks in and out.
#include <algorithm>

#include "framework/instance.h"

namespace talvo {
namespace {

constexpr uint32_t kMaxBlockFrames = 640;
constexpr uint32_t kMaxRateHz = 48000;

zr_rate_index rate_index_of(uint32_t rate_hz) {
  for (uint32_t index = ZR_RATE_96000; index <= ZR_RATE_8000; ++index) {
    if (zr_rate_from_index(index) == rate_hz) return static_cast<zr_rate_index>(index);
  }
  return ZR_RATE_NONE;
}

zr_status transfer(zr_instance* zr, zr_handle port, zr_side side, const zr_buffer& outside, uint32_t offset,
                   uint32_t frames) {
  void* channels[kMaxChannels];
  zr_buffer inside{.channel_count = outside.channel_count, .channels = channels};
  uint32_t block = 0;
  if (const zr_status status = zr_port_buffers(zr, port, inside, 1, side, &block)) return status;
  if (uint64_t{offset} + frames > block) return ZR_ERR_RANGE;
  const zr_convert_result result = side == ZR_SIDE_INPUT ? zr_convert(outside, inside, 0, offset, frames)
                                                         : zr_convert(inside, outside, offset, 0, frames);
  return result == ZR_CONVERT_OK ? ZR_OK : ZR_ERR_DATATYPE;
}

}  // namespace

zr_status zr_set_io_format(zr_instance* zr, zr_handle bus, uint32_t rate_hz, uint32_t block, int32_t channels,
                           const uint8_t* ids) {
  const zr_rate_index rate = rate_index_of(rate_hz);
  if (rate == ZR_RATE_NONE) return ZR_ERR_RATE;
  if (zr->state == ZR_STATE_OPEN) return ZR_ERR_STATE;
  zr->state = ZR_STATE_IDLE;
  zr_port* const port = zr->port_of_bus(bus);
  if (!port) return ZR_ERR_NOTFOUND;

  zr_status last_refusal = ZR_OK;
  const auto request = [&](auto& field, auto value, bool acceptable, uint16_t change, zr_status refusal) {
    if (!acceptable) {
      last_refusal = refusal;
    } else if (field != value) {
      field = value;
      port->changes |= change;
    }
  };
  zr_stream_format& format = port->requested;
  const auto count = static_cast<uint32_t>(channels);
  request(format.block, block, block <= kMaxBlockFrames, kBlockChanged, ZR_ERR_BLOCKSIZE);
  request(format.rate, rate, rate_hz <= kMaxRateHz, kRateChanged, ZR_ERR_RATE);
  request(format.channels, count, count <= kMaxChannels, kCountChanged | kIdsChanged, ZR_ERR_CHANCOUNT);
  if (!ids) last_refusal = ZR_ERR_CHANID;
  // Ids are signed bytes: only those above the last identifier are refused here. A layout that the chain
  // cannot carry is its nodes' to refuse.
  for (int32_t c = 0; ids && c < std::min<int32_t>(channels, kMaxChannels); ++c) {
    request(format.ids[c], ids[c], static_cast<int8_t>(ids[c]) <= ZR_CHAN_LAST, kIdsChanged, ZR_ERR_CHANID);
  }

  const uint32_t latency = port->current.latency;
  port->current = format;
  port->current.latency = latency;
  port->pending = true;
  port->changes |= kFormatGiven;
  return last_refusal;
}

zr_status zr_port_buffers(zr_instance* zr, zr_handle bus, zr_buffer& view, uint64_t stride, zr_side side,
                          uint32_t* block) {
  const zr_port* const port = zr->port_of_bus(bus);
  if (!port) return ZR_ERR_NOTFOUND;
  if (zr->state == ZR_STATE_OPEN) return ZR_ERR_STATE;
  const zr_stream_format& format = side == ZR_SIDE_INPUT ? port->requested : port->current;
  if (view.channel_count != format.channels || format.channels > kMaxChannels) return ZR_ERR_CHANNELS;
  // The port accepts longer blocks than a bus need have room for.
  auto* const samples = static_cast<float*>(side == ZR_SIDE_INPUT ? port->input : port->output);
  const auto* const end = reinterpret_cast<const float*>(port->area.data() + port->area.size());
  if (int64_t{format.channels} * format.block > end - samples) return ZR_ERR_BLOCKSIZE;

  view.stride = stride;
  view.sample_type = ZR_SAMPLE_FLOAT;
  for (uint32_t c = 0; c < format.channels; ++c) view.channels[c] = samples + size_t{c} * format.block;
  if (block) *block = format.block;
  return ZR_OK;
}

zr_status zr_write_input(zr_instance* zr, zr_handle port, const zr_buffer& source, uint32_t offset,
                         uint32_t frames) {
  if (!zr->port_of_bus(port)) return ZR_ERR_NOTFOUND;
  if (zr->state == ZR_STATE_OPEN) return ZR_ERR_STATE;
  if (zr->state == ZR_STATE_IDLE) {
    if (const zr_status status = zr_settle(zr); status < 0) return status;
    zr->state = ZR_STATE_SETTLED;
  }
  return transfer(zr, port, ZR_SIDE_INPUT, source, offset, frames);
}

zr_status zr_read_output(zr_instance* zr, zr_handle port, const zr_buffer& destination, uint32_t offset,
                         uint32_t frames) {
  return transfer(zr, port, ZR_SIDE_OUTPUT, destination, offset, frames);
}

}  // namespace talvo
