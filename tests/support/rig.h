// Framework instances for tests: on any tree, or on a few nodes by themselves.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "framework/node.h"
#include "nodes/qmf/frame.h"

namespace talvo::test {

// Owns an instance and its memory. Entries are named by path from the root, as in "le/tvle/agc".
class instance {
 public:
  explicit instance(const zr_entry_desc& root);
  ~instance();
  instance(const instance&) = delete;
  instance& operator=(const instance&) = delete;

  zr_status init(zr_format_cb on_format = nullptr, void* user = nullptr);
  zr_status set_format(uint32_t rate_hz, uint32_t channels, const zr_channel_ids& ids = kSpeakerIds,
                       uint32_t block = kBlockFrames);
  // Applies pending changes and runs one block on whatever the buffers hold. The scratch is full of NaNs, as
  // another node might leave it.
  zr_status process();

  zr_instance* zr() { return reinterpret_cast<zr_instance*>(header_.data()); }
  zr_handle handle(std::string_view path) { return zr_find_path(zr(), path); }
  // These write read-only parameters too, and fail the test on a wrong path or a clamped single value.
  void set(std::string_view path, int value);
  void set(std::string_view path, std::span<const zr_fixed> values);
  int get(std::string_view path, uint32_t index = 0);
  std::vector<zr_fixed> get_all(std::string_view path);

  // What leaves the root's last node.
  zr_stream_format output_format();

 private:
  struct alignas(64) line {
    std::byte bytes[64];
  };
  static std::vector<line> allocate(uint64_t bytes);

  std::vector<line> header_;
  std::vector<line> state_;
  std::vector<line> scratch_;
};

namespace detail {

struct rig_tree {
  explicit rig_tree(std::initializer_list<zr_entry_desc> nodes, size_t input_offset);

  alignas(16) std::byte area[2 * kQmfAreaBytes]{};
  size_t buffer_offset;
  std::vector<zr_entry_desc> descriptors;
  zr_children children;
  zr_entry_desc root;
};

}  // namespace detail

// Nodes on a bare bus whose buffer the test fills and reads itself, with samples, a QMF frame or excitation
// records. It needs `init` and `set_format` like any instance.
class node_rig : private detail::rig_tree, public instance {
 public:
  explicit node_rig(std::initializer_list<zr_entry_desc> nodes, size_t input_offset = 0)
      : rig_tree(nodes, input_offset), instance(root) {}

  zr_status init();

  // The area from its start, and from where the first node finds its input.
  template <class T>
  std::span<T> area_as(size_t count) {
    return {reinterpret_cast<T*>(area), count};
  }
  float* input() { return reinterpret_cast<float*>(area + buffer_offset); }
  qmf_frame frame() { return area_as<qmf_channel>(kMaxChannels); }
};

// Stands in for the volume node and the root: has a gain `agc`, and hands its handle to the `hatt` of the
// node that follows it at the head of a rig.
extern const zr_node_type kWiredVolume;
inline constexpr zr_node_type kNoVolume;

}  // namespace talvo::test
