/*
 * Builds one framework instance in memory that the engine owns, and runs interleaved float blocks
 * through it. Create works in a fixed order, from opening the root through sizing and binding its
 * memory to the input format and the endpoint, and undoes a failure at any step through Release.
 * Processing and queries depend on instance_ being set, while opened_ decides only whether the
 * nodes must be closed. Parameters and display values are looked up by identifier at the time of
 * each call.
 */
#include "host/engine.h"

#include <algorithm>
#include <new>

#include "host/fixed_point.h"
#include "host/results.h"
#include "platform/platform.h"

namespace talvo {
namespace {

constexpr uint32_t kMaxDisplayBands = 20;
constexpr int32_t kNoSuchParameter = -1;

HRESULT from_status(zr_status status) { return status == ZR_OK ? S_OK : E_FAIL; }

// Returns `bytes` bytes at a multiple of 2^alignment that `owner` keeps alive, or null.
void* allocate_aligned(std::unique_ptr<std::byte[]>& owner, size_t bytes, uint32_t alignment) {
  const size_t boundary = size_t{1} << alignment;
  // The spare boundary - 1 bytes leave room to move the start up to a multiple. With alignment 5
  // and 100 bytes the boundary is 32 and the room 131, so skipping as many as 31 bytes still
  // leaves 100.
  size_t room = bytes + boundary - 1;
  owner.reset(new (std::nothrow) std::byte[room]);
  void* start = owner.get();
  return start != nullptr ? std::align(boundary, bytes, start, room) : nullptr;
}

// Describes an interleaved block to the framework, for as long as `channel_starts` lives.
zr_buffer describe(float* block, uint32_t channels, std::array<void*, kMaxChannels>& channel_starts) {
  for (uint32_t channel = 0; channel < channels; ++channel) channel_starts[channel] = block + channel;
  return {channels, channels, ZR_SAMPLE_FLOAT_IO, channel_starts.data()};
}

}  // namespace

HRESULT CTalvoCirraEngine::Create(uint32_t rate, uint32_t input_channels, uint32_t output_channels,
                                  int32_t endpoint) {
  // Release zeroes the channel counts, so it has to run before they are stored.
  Release();
  if (input_channels == 0 || output_channels == 0 || output_channels > kMaxChannels) return E_FAIL;
  input_channels_ = input_channels;
  output_channels_ = output_channels;
  const HRESULT result = Build(rate, endpoint);
  if (FAILED(result)) Release();
  return result;
}

HRESULT CTalvoCirraEngine::Build(uint32_t rate, int32_t endpoint) {
  TALVO_RETURN_IF_FAILED(Open());
  TALVO_RETURN_IF_FAILED(BindMemory());
  TALVO_RETURN_IF_FAILED(
      from_status(zr_set_io_format(instance_, kRootHandle, rate, kBlockFrames,
                                   static_cast<int32_t>(input_channels_), kSpeakerIds.data())));
  return SetEndpoint(endpoint);
}

HRESULT CTalvoCirraEngine::Open() {
  const uint64_t bytes = zr_sizeof(platform_root);
  instance_memory_.reset(new (std::nothrow) std::byte[bytes]);
  if (!instance_memory_) return E_OUTOFMEMORY;
  instance_ = reinterpret_cast<zr_instance*>(instance_memory_.get());
  TALVO_RETURN_IF_FAILED(from_status(zr_open(instance_, bytes, platform_root)));

  // The log-excitation bus sizes itself by this, so it comes before the needs are asked.
  const zr_handle bus_channels = zr_find(instance_, zr_find(instance_, kRootHandle, "le"), "mxou");
  // zr_set returns the value that took effect, so anything but the full width means that the bus
  // was not widened.
  return zr_set(instance_, bus_channels, 0, kMaxChannels) == kMaxChannels ? S_OK : E_FAIL;
}

HRESULT CTalvoCirraEngine::BindMemory() {
  std::array<zr_mem_block, zr_mem_types()> blocks;
  TALVO_RETURN_IF_FAILED(from_status(zr_needs(instance_, kRootHandle, blocks.data())));
  for (size_t type = 0; type < blocks.size(); ++type) {
    // block_memory_ keeps the start of the raw allocation for freeing, while the framework gets
    // the aligned address inside it.
    blocks[type].block = allocate_aligned(block_memory_[type], blocks[type].size, blocks[type].alignment);
    if (blocks[type].block == nullptr) return E_OUTOFMEMORY;
  }

  zr_scratch_req scratch{};
  TALVO_RETURN_IF_FAILED(from_status(zr_scratch_needs(instance_, kRootHandle, &scratch)));
  scratch_ = allocate_aligned(scratch_memory_, scratch.bytes, scratch.alignment);
  if (scratch_ == nullptr) return E_OUTOFMEMORY;

  // The output format follows from the parameters that the host sets, so it need not be announced.
  opened_ = zr_init(instance_, blocks.data(), nullptr, this) == ZR_OK;
  return opened_ ? S_OK : E_FAIL;
}

void CTalvoCirraEngine::Release() {
  // Closing works on the instance, so it comes before any memory is freed. An engine that failed
  // before zr_init succeeded skips it.
  if (opened_) zr_close(instance_);
  opened_ = false;
  instance_ = nullptr;
  scratch_ = nullptr;
  input_channels_ = output_channels_ = 0;
  block_memory_ = {};
  scratch_memory_.reset();
  instance_memory_.reset();
}

void CTalvoCirraEngine::ProcessBlock(const float* input, float* output) {
  if (instance_ == nullptr || input == nullptr || output == nullptr) return;
  std::array<void*, kMaxChannels> input_starts{};
  std::array<void*, kMaxChannels> output_starts{};
  const zr_buffer source = describe(const_cast<float*>(input), input_channels_, input_starts);
  const zr_buffer destination = describe(output, output_channels_, output_starts);

  // The first failure skips the remaining calls and may leave old samples in the output, hence the
  // fill across the whole block.
  const bool processed = zr_write_input(instance_, kRootHandle, source, 0, kBlockFrames) == ZR_OK &&
                         zr_process(instance_, scratch_) == ZR_OK &&
                         zr_read_output(instance_, kRootHandle, destination, 0, kBlockFrames) == ZR_OK;
  if (!processed) std::fill_n(output, kBlockFrames * output_channels_, 0.0f);
}

int32_t CTalvoCirraEngine::GetValue(zr_id id, uint32_t index) const {
  const zr_handle handle = instance_ != nullptr ? zr_find(instance_, kRootHandle, id) : 0;
  return handle != 0 ? zr_get(instance_, handle, index) : kNoSuchParameter;
}

HRESULT CTalvoCirraEngine::GetVisualizationData(uint32_t count, float* gains, float* excitations) const {
  if (instance_ == nullptr) return E_NOINTERFACE;
  if (gains == nullptr || excitations == nullptr) return E_INVALIDARG;
  const int32_t bands = GetValue("vnnb");
  // As an HRESULT, -1 is negative and so counts as a failure.
  if (bands == kNoSuchParameter) return kNoSuchParameter;

  // The second test keeps ReadDisplay within its fixed array. A caller that asks for 10 bands
  // while the root has 20 gets ten zeros in each list and S_OK, not an error.
  if (count != static_cast<uint32_t>(bands) || count > kMaxDisplayBands) {
    std::fill_n(gains, count, 0.0f);
    std::fill_n(excitations, count, 0.0f);
    return S_OK;
  }
  TALVO_RETURN_IF_FAILED(ReadDisplay("vnbg", count, gains));
  return ReadDisplay("vnbe", count, excitations);
}

HRESULT CTalvoCirraEngine::ReadDisplay(zr_id id, uint32_t count, float* db) const {
  const zr_handle handle = zr_find(instance_, kRootHandle, id);
  if (handle == 0) return kNoSuchParameter;
  std::array<zr_fixed, kMaxDisplayBands> values{};  // before the first block the root writes nothing
  TALVO_RETURN_IF_FAILED(
      from_status(zr_get_bulk(instance_, handle, 0, count, ZR_DATATYPE_SHORT, values.data())));
  // The values are sixteenths of a dB: a stored 24 becomes 1.5.
  Q4ArrayToDb(std::span(values).first(count), db);
  return S_OK;
}

}  // namespace talvo
