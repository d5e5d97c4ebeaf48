// Keeps the features that the device offers and, once a stream has asked for one, the engine. Builds each new
// engine from the stored configuration, and stands in for it while there is none.
#pragma once

#include <cstdint>
#include <memory>

#include "host/configuration.h"
#include "host/engine.h"

namespace talvo {

struct engine_init {
  uint32_t rate;
  uint32_t input_channels;
  uint32_t output_channels;
  CirraEffectiveEndpoint endpoint;
};

struct build_version {
  uint32_t major;
  uint32_t minor;
  uint32_t revision;
  uint32_t build;
};

class CTalvoCirraEngineHolder {
 public:
  static constexpr build_version GetBuildVersion() {
    return {.major = 7, .minor = 6, .revision = 4, .build = 9};
  }
  // In frames: the forward bank, the reverse bank and the limiter's look-ahead.
  static constexpr uint32_t GetLatency() { return 673 + 288 + 64; }

  void SetFeatureAvailability(const featureAvailability& availability);
  // Replaces the engine. A failure leaves none.
  HRESULT CreateEngine(const engine_init& init, const stored_configuration& configuration);

  void ProcessBlock(const float* input, float* output, uint32_t frames);
  uint32_t GetVisualizationBandCount() const { return engine_ ? engine_->GetVisualizationBandCount() : 0; }

  // Calls one of the engine's setters or queries. Without an engine that succeeds and does nothing.
  template <class Method, class... Arguments>
  HRESULT Forward(Method method, const Arguments&... arguments) {
    return engine_ ? (*engine_.*method)(arguments...) : S_OK;
  }

 private:
  HRESULT ConfigureFeatures(CTalvoCirraEngine& engine, const stored_configuration& configuration) const;

  featureAvailability available_{};
  std::unique_ptr<CTalvoCirraEngine> engine_;
};

}  // namespace talvo
