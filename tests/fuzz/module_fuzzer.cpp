// Reads its input as a sequence of calls on the two COM classes. Each value is usually a plausible one, so
// that streams start and run, and now and then arbitrary bits. Buffers have exactly the size that is due.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "talvo/client.h"

namespace talvo {
namespace {

// Aborts instead of throwing, so that the fuzzer counts the input as a crash. Unlike assert, it
// also works with NDEBUG.
void require(bool promise, const char* what) {
  if (promise) return;
  std::fprintf(stderr, "Broken promise: %s\n", what);
  std::abort();
}

// The input, and zeros beyond its end.
struct choices {
  std::span<const uint8_t> rest;

  // Once the input is spent, flag() and rarely() are false and one_of() gives its first entry, so
  // the first entry of a list decides what a short input does.
  uint8_t byte() {
    if (rest.empty()) return 0;
    const uint8_t value = rest.front();
    rest = rest.subspan(1);
    return value;
  }
  uint32_t bits() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | byte();
    return value;
  }
  bool flag() { return byte() & 1; }
  bool rarely() { return byte() >= 0xF0; }

  template <class T, size_t Count>
  T one_of(const T (&usual)[Count]) {
    // A byte below 0xF0 picks by remainder: of the twelve rates, 13 picks the second, 44100. From
    // 0xF0 on, four more bytes become the value, so T must have 32 bits for the bit_cast to
    // compile.
    const uint8_t choice = byte();
    return choice >= 0xF0 ? std::bit_cast<T>(bits()) : usual[choice % Count];
  }
  template <class T>
  T* or_null(T* pointer) {
    return rarely() ? nullptr : pointer;
  }
  template <class Enum>
  Enum enumerator() {
    return static_cast<Enum>(one_of({0, 1, 2, 3, 4, 5, 6}));
  }
  float decibels() { return rarely() ? std::bit_cast<float>(bits()) : static_cast<int8_t>(byte()); }
};

UNCOMPRESSEDAUDIOFORMAT choose_format(choices& choose) {
  const float rate = choose.one_of<float>(
      {48000, 44100, 32000, 8000, 11025, 16000, 22050, 88200, 96000, 176400, 192000, 24000});
  const uint32_t mask = choose.one_of<uint32_t>(
      {3, 63, 1599, 0, 4, 263, 311, 319, 1551, 1591, 1735, 1743, 1799, 1807, 12, 0x3FFFF});
  const auto channels = static_cast<uint32_t>(std::popcount(mask));
  // Three of the eight entries repeat the mask's own count. The others let count and mask
  // disagree, such as 1025 channels with the stereo mask 3.
  return float_format(rate, {choose.one_of({channels, channels, channels, 1u, 2u, 6u, 8u, 1025u}), mask});
}

// Overwrites runs of a structure's 32-bit fields with counts, levels, frequencies or anything.
template <class Patch>
void edit(choices& choose, Patch& patch) {
  // The patch is edited as a copy made of 32-bit words. The bit_cast compiles only for a trivially
  // copyable Patch of exactly kFields * 4 bytes, so a structure of another size is refused at
  // compile time.
  constexpr size_t kFields = sizeof(Patch) / 4;
  auto fields = std::bit_cast<std::array<uint32_t, kFields>>(patch);
  for (int edits = choose.byte() % 4; edits > 0; --edits) {
    // Two bytes give an index of up to 65535 before the remainder, since one alone could not reach
    // the later fields of a structure with more than 256.
    const size_t page = choose.byte();
    const size_t first = (page * 256 + choose.byte()) % kFields;
    const size_t last = std::min<size_t>(first + choose.one_of({1u, 1u, 2u, 5u, 10u, 40u}), kFields);
    const uint8_t amount = choose.byte();
    // For the byte 0xF6 the usual values are the count 246 and the floats -10, -0.625 and 100.
    const float level = static_cast<float>(static_cast<int8_t>(amount));
    const uint32_t value =
        choose.one_of({uint32_t{amount}, std::bit_cast<uint32_t>(level), std::bit_cast<uint32_t>(level / 16),
                       std::bit_cast<uint32_t>(level * level)});
    for (size_t i = first; i < last; ++i) fields[i] = value;
  }
  patch = std::bit_cast<Patch>(fields);
}

// A tone and noise, keyed on and off, at any level; channels agree, oppose each other or are silent.
std::vector<float> choose_audio(choices& choose, size_t frames, size_t channels) {
  const float level = choose.one_of({0.1f, 1.0f, 0.003f, 0.0f, 4.0f, 256.0f, 1e-7f, 1e-20f, 1e-39f});
  const float noisiness = choose.one_of({0.0f, 0.01f, 1.0f});
  // The 32-bit phase wraps once per cycle, so a byte of 1 makes a sawtooth 512 frames long, and
  // 255 one just below half the sample rate.
  const uint32_t phase_step = choose.byte() << 23;
  const uint32_t polarities = choose.bits();
  const size_t keying = size_t{1} << choose.byte() % 16;
  std::vector<float> audio(frames * channels);
  uint32_t noise = 1;
  for (size_t frame = 0, i = 0; frame < frames; ++frame) {
    const auto wave = [](uint32_t phase) {
      return static_cast<float>(static_cast<int32_t>(phase)) * 0x1p-31f;
    };
    const float tone = wave(static_cast<uint32_t>(frame * phase_step));
    for (size_t c = 0; c < channels; ++c) {
      noise = noise * 1664525 + 1013904223;
      constexpr float kPolarities[] = {1, -1, 0, 0.25f};
      // Two bits of polarities belong to a channel, and the pattern repeats after 16 channels.
      // With the value 4, channel 0 gets 1 and channel 1 gets -1.
      const float gain = level * kPolarities[polarities >> c % 16 * 2 & 3] * (frame & keying ? 0.1f : 1);
      audio[i++] = gain * (tone + noisiness * wave(noise));
    }
  }
  if (!audio.empty() && choose.rarely()) {
    const size_t position = choose.bits() % audio.size();
    audio[position] = std::bit_cast<float>(choose.bits());
  }
  return audio;
}

// One object and what a careful host remembers about its stream.
struct stream {
  IClarovisAudioProcessor* object;
  bool converts;
  UNCOMPRESSEDAUDIOFORMAT input = float_format(48000, kLayoutStereo);
  UNCOMPRESSEDAUDIOFORMAT output = input;

  void reset(choices& choose) {
    const UNCOMPRESSEDAUDIOFORMAT from = choose_format(choose);
    UNCOMPRESSEDAUDIOFORMAT to = choose_format(choose);
    // Two formats chosen independently would seldom agree, and the processor refuses a pair with
    // different rates. The rare exception keeps such refusals among the inputs.
    if (!choose.rarely()) {
      if (converts) to.dwSamplesPerFrame = from.dwSamplesPerFrame;
      to.fFramesPerSecond = from.fFramesPerSecond * (converts ? choose.one_of({0.25f, 0.5f, 2.0f, 4.0f}) : 1);
    }
    // Drawn in a statement of its own: the order in which arguments are evaluated is unspecified,
    // and one input must give the same calls with any compiler.
    const auto* const offered = choose.or_null(&from);
    // On a refusal the old formats stay, because a stream can run on after one, as it does when
    // the new rate is no rate, and its buffers must still fit.
    if (FAILED(object->StreamReset(offered, choose.or_null(&to)))) return;
    input = from;
    output = to;
  }

  // Returns what came out, if anything did.
  std::vector<float> process(choices& choose, size_t& samples_left) {
    const size_t widest = std::max(input.dwSamplesPerFrame, output.dwSamplesPerFrame);
    // Both streams draw on one budget of samples, counted on the wider side. With two channels,
    // 65536 frames use half of it; once it is spent, calls go on with 0 frames.
    const size_t frames =
        std::min<size_t>(choose.one_of({256u, 1u, 100u, 1027u, 4096u, 65536u}), samples_left / widest);
    samples_left -= frames * widest;
    // Whole rates decide the size of the output, and the product is rounded down. From 11025 Hz to
    // 2756.25 Hz, 4096 frames give 4096 * 2756 / 11025, that is 1023 frames.
    const double ratio =
        converts ? std::trunc(output.fFramesPerSecond) / std::trunc(input.fFramesPerSecond) : 1;
    const std::vector<float> in = choose_audio(choose, frames, input.dwSamplesPerFrame);
    std::vector<float> out(static_cast<size_t>(static_cast<double>(frames) * ratio) *
                           output.dwSamplesPerFrame);
    const float* const offered = choose.or_null(in.data());
    if (FAILED(object->ProcessAudio(offered, choose.or_null(out.data()), static_cast<UINT>(frames))))
      out.clear();
    return out;
  }
};

class host {
 public:
  explicit host(std::span<const uint8_t> input) : choose_{input} {}

  void run() {
    if (!choose_.rarely()) {
      // Initialize has to come first, or Configure and StreamReset are refused as too early. One
      // value in sixteen of the first byte skips the setup, and then the input alone decides the
      // order of calls.
      initialize();
      configure();
      processing_.reset(choose_);
    }
    for (int calls = 0; calls < kMostCalls && !choose_.rest.empty(); ++calls) call();
  }

 private:
  // These bound the time that one input takes.
  static constexpr int kMostCalls = 64;
  static constexpr size_t kMostSamples = 1 << 18;

  void call() {
    switch (choose_.byte() % 16) {
      case 0:
        return initialize();
      case 1:
        return configure();
      case 2:
        return processing_.reset(choose_);
      case 3:
        return void(processor_->BufferSilent());
      case 4:
        return change_volume();
      case 5:
        return change_enables();
      case 6:
        return change_preset();
      case 7:
        return change_global();
      case 8:
        return query();
      case 9:
        return converting_.reset(choose_);
      case 10:
        return void(converting_.process(choose_, samples_left_));
      case 11:
        return void(choose_.flag() ? converter_->Initialize(0, 0, 0) : converter_->BufferSilent());
      default:
        return process();
    }
  }

  void initialize() {
    featureAvailability available = kEveryFeatureAvailable;
    edit(choose_, available);
    processor_->Initialize(0, 0, reinterpret_cast<LONG_PTR>(choose_.or_null(&available)));
  }

  void configure() {
    CirraPatchSet patches = default_patch_set();
    patches.m_dialogEnhancement = {.dialogEnhancmentCenter = 1, .dialogEnhancementDucking = 1};
    edit(choose_, patches);
    const auto endpoint = choose_.enumerator<CirraEffectiveEndpoint>();
    // A set bit turns a switch off, so that the zeros of a spent input leave the switches on,
    // except the one passed inverted.
    const uint32_t off = choose_.bits();
    const auto on = [off](int bit) { return INT{!(off >> bit & 1)}; };
    const CirraEndpointDesc description{};
    const INT globals[] = {0, on(0), on(1), on(2)};
    const float stream_db = choose_.decibels();
    const float master_db = choose_.decibels();
    const int null = choose_.rarely() ? choose_.byte() % 3 : -1;
    processor_->Configure(endpoint, null == 0 ? nullptr : &description, on(3), on(4), !on(5),
                          null == 1 ? nullptr : &patches, on(6), on(7), on(8), on(9), on(10), on(11),
                          null == 2 ? nullptr : globals, stream_db, master_db, 0, nullptr);
  }

  void process() {
    const std::vector<float> out = processing_.process(choose_, samples_left_);
    // Only a chain with the engine has latency. Converters and edges may add a little to the limiter's peak,
    // and an output that lacks a speaker mixes it into another: a single channel of a stereo mask gets both.
    UINT latency = 0;
    processor_->GetLatencyFrames(&latency);
    const bool straight = latency == 1281 && processing_.output.dwChannelMask == kLayoutStereo.mask &&
                          processing_.output.dwSamplesPerFrame >= kLayoutStereo.channels;
    const float limit = straight ? 0.99991f : 8;
    // A NaN fails the comparison and so breaks the promise too. A refused call leaves out empty,
    // which passes.
    require(latency == 0 || std::ranges::all_of(out, [limit](float x) { return std::abs(x) <= limit; }),
            "the output is limited");
  }

  void change_volume() {
    const float stream_db = choose_.decibels();
    processor_->ChangeVolume(stream_db, choose_.decibels());
  }

  void change_enables() {
    const bool enable = choose_.flag();
    const UINT target = choose_.one_of({2u, 1u, 0u});
    choose_.flag()
        ? processor_->ChangeGlobalPatchEnable(choose_.enumerator<CirraGlobalTechnology>(), enable)
        : processor_->ChangePresetPatchEnable(choose_.enumerator<CirraPresetTechnology>(), enable, target);
  }

  void change_preset() {
    CirraPresetPatchUnion change{choose_.enumerator<CirraPresetTechnology>()};
    auto& patch = change.m_patch;
    const CirraPatchSet usual = default_patch_set();
    // The member that the tag names is filled before it is edited, because edit() rewrites the
    // union in the size and type of that member. Tags without a line here leave the union as it
    // was initialised.
    if (change.m_presetTech == eVolumeTech) edit(choose_, patch.m_volume = usual.m_volume);
    if (change.m_presetTech == eEnhancementTech) edit(choose_, patch.m_dialogEnhancement = {});
    if (change.m_presetTech == eEQTech) edit(choose_, patch.m_EQ = usual.m_EQ);
    if (change.m_presetTech == eVirtualSurroundTech) edit(choose_, patch.m_virtualSurround = {});
    processor_->ChangePresetPatchData(choose_.or_null(&change));
  }

  void change_global() {
    CirraGlobalPatchUnion change{choose_.enumerator<CirraGlobalTechnology>()};
    auto& patch = change.m_patch;
    const CirraPatchSet usual = default_patch_set();
    if (change.m_globalTech == ePeakLimiterTech) edit(choose_, patch.m_peakLimiter = {});
    if (change.m_globalTech == eAudioRegulatorTech)
      edit(choose_, patch.m_audioRegulator = usual.m_audioRegulator);
    if (change.m_globalTech == eAudioOptimizerTech)
      edit(choose_, patch.m_audioOptimizer = usual.m_audioOptimizer);
    processor_->ChangeGlobalPatchData(choose_.or_null(&change));
  }

  void query() {
    INT bands = choose_.byte() % 24 - 1;
    // Sized before the call, which may change bands. The room runs from -1 to 22, and the arrays
    // hold exactly that much, so that the sanitizers see a write beyond it.
    std::vector<float> gains(std::max(bands, 0)), levels(gains.size());
    float* const offered = choose_.or_null(gains.data());
    processor_->GetVisualizationData(choose_.or_null(&bands), offered, levels.data());
    const auto in_range = [](float db) { return db >= -12 && db <= 36; };
    require(std::ranges::all_of(gains, in_range) && std::ranges::all_of(levels, in_range),
            "the display is in range");

    UINT count = 0;
    processor_->TestControl(1, 0, &count, &count, choose_.or_null(&count));
    void* found = nullptr;
    (choose_.flag() ? processing_ : converting_).object->QueryInterface(IID_IClarovisVersion, &found);
    // Takes over the reference that QueryInterface returned. If it were never released, the module
    // could not unload at the end.
    const com_ptr<IClarovisVersion> version(static_cast<IClarovisVersion*>(found));
    std::vector<BYTE> text(choose_.byte());
    version->GetVersionInfo(static_cast<UINT>(text.size()), text.data());
  }

  choices choose_;
  size_t samples_left_ = kMostSamples;
  // Members are built in the order of declaration, so both objects must stand above the streams
  // that take their pointers.
  const com_ptr<IClarovisTalvoCirra> processor_ = create_processor();
  const com_ptr<IClarovisTalvoSampleRateConverter> converter_ = create_rate_converter();
  stream processing_{processor_.get(), false};
  stream converting_{converter_.get(), true};
};

}  // namespace
}  // namespace talvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The host is a temporary, destroyed with its objects at the end of this statement, before the
  // next one asks whether the module can unload. A named variable would still hold them then.
  talvo::host({data, size}).run();
  talvo::require(DllCanUnloadNow() == S_OK, "every object is gone");
  return 0;
}
