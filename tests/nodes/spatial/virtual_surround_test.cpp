// What a listener hears from the virtualizers, through the module's own interface. Every figure is also
// recorded, so --gtest_output=json shows them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numbers>
#include <string>

#include "nodes/stream.h"
#include "tests/nodes/spatial/measured_head.h"
#include "tests/support/module.h"

namespace talvo::test {
namespace {

using testing::AllOf;
using testing::Ge;
using testing::Le;

// Plays pink noise through one channel of 5.1 at a time and measures what reaches the two output
// channels: level, lag, colouring and decay. The fixture's play() builds the input and runs the
// whole module, and on_headphones() and on_speakers() only choose the settings it gets. The
// measurements then work on cross spectra or band levels of the returned pair. Speaker output also
// passes through a measured head's responses before it is judged, as nothing is an ear signal
// until then. The tests run once per sample rate.
constexpr size_t kFrames = 1 << 15;
constexpr size_t kFftSize = 4096;
constexpr double kLevelDb = -30;  // leaves the limiter idle
constexpr float kRoomOffDb = -130;

struct stereo {
  samples left;
  samples right;
};

class VirtualSurround : public testing::TestWithParam<int> {
 protected:
  const double rate_hz = GetParam();
  // Must stay declared after rate_hz, because members are initialised in that order and the noise
  // is made at that rate.
  const samples noise = pink_noise(kFrames, rate_hz, kLevelDb);

  // The noise in one channel of 5.1, and some silence after it.
  stereo play(module_settings settings, speaker channel, double silence_s = 0) const {
    settings.rate_hz = static_cast<float>(rate_hz);
    settings.input = kLayout51;
    std::vector<samples> channels(k5Point1);
    channels[channel] = noise;
    // The resize appends zeros, so the input goes silent at frame kFrames and a reverb tail can be
    // heard alone after it.
    channels[channel].resize(kFrames + frames_in(silence_s));
    const samples output = module_rig(settings).process_aligned(interleave(channels));
    return {channel_of(output, kStereo, kLeft), channel_of(output, kStereo, kRight)};
  }

  stereo on_headphones(speaker channel, float room_db, double silence_s = 0) const {
    module_settings settings{.endpoint = CirraEffectiveHeadphones, .virtual_surround = true};
    settings.patches.m_virtualSurround.virtualSurroundReverbGain = room_db;
    return play(settings, channel, silence_s);
  }

  stereo on_speakers(speaker channel, int angle, bool virtual_surround) const {
    module_settings settings{.endpoint = CirraEffectiveInternalSpeakers,
                             .virtual_surround = virtual_surround};
    settings.patches.m_virtualSurround.virtualSurroundSpeakerAngle = static_cast<float>(angle);
    return play(settings, channel);
  }

  size_t frames_in(double seconds) const { return static_cast<size_t>(seconds * rate_hz); }

  // The sum of `term(bin, hz)` over the bins between two frequencies.
  template <class Term>
  double sum_over(double low_hz, double high_hz, Term term) const {
    double sum = 0;
    // The low edge is included and the high one is not, so adjoining bands share no bin. At 48000
    // Hz a bin is 11.72 Hz wide, and 200 to 800 Hz takes bins 18 (210.9 Hz) to 68 (796.9 Hz).
    for (size_t bin = 0; bin < kFftSize / 2; ++bin) {
      const double hz = static_cast<double>(bin) * rate_hz / kFftSize;
      if (hz >= low_hz && hz < high_hz) sum += term(bin, hz);
    }
    return sum;
  }

  // Adds the powers of the two ears, so two equal levels of -30 dB give about -27 dB.
  double level_of_both(const stereo& ears, double low_hz, double high_hz) const {
    return db_from_amplitude(
        std::hypot(amplitude_from_db(band_level_db(ears.left, rate_hz, low_hz, high_hz)),
                   amplitude_from_db(band_level_db(ears.right, rate_hz, low_hz, high_hz))));
  }

  // By how much the right ear lags: the peak of the cross-correlation within a band.
  double lag_ms(const stereo& ears, double low_hz, double high_hz) const {
    const spectrum cross = cross_spectrum(ears.left, ears.right, kFftSize);
    // Starts at a correlation and lag of zero, so a lag wins only with a positive correlation, and
    // two silent ears give 0 ms.
    std::pair<double, int> best;
    for (int lag_us = -1500; lag_us <= 1500; lag_us += 5) {
      const double correlation = sum_over(low_hz, high_hz, [&](size_t bin, double hz) {
        // Turns each bin by the phase that the tried lag is worth at its frequency; the real parts
        // add up best where this undoes the ear's delay. A lag of 250 us at 500 Hz is a turn of 45
        // degrees.
        return std::real(cross[bin] * std::polar(1.0, 2e-6 * std::numbers::pi * hz * lag_us));
      });
      best = std::max(best, {correlation, lag_us});
    }
    return best.second / 1000.0;
  }

  // By how much the measured head's left ear is louder than its right, from 500 to 4000 Hz.
  double separation_db(const stereo& played, const measured_speaker& left,
                       const measured_speaker& right) const {
    const spectrum left_power = cross_spectrum(played.left, played.left, kFftSize);
    const spectrum right_power = cross_spectrum(played.right, played.right, kFftSize);
    const spectrum cross = cross_spectrum(played.left, played.right, kFftSize);
    const auto power_at = [&](size_t ear) {
      return sum_over(500, 4000, [&](size_t bin, double hz) {
        const std::complex<double> from_left = left.response(ear, hz);
        const std::complex<double> from_right = right.response(ear, hz);
        // The power of the sum of both speakers at one ear. The cross term holds their relative
        // phase; without it, sound that one speaker cancels from the other would still be counted.
        return std::real(std::norm(from_left) * left_power[bin] + std::norm(from_right) * right_power[bin] +
                         2.0 * std::conj(from_left) * from_right * cross[bin]);
      });
    };
    return db_from_amplitude(std::sqrt(power_at(kLeft) / power_at(kRight)));
  }

  // Hands the figure back so that a check can wrap the call. Names must differ within a test,
  // since a repeated property name replaces the earlier value.
  static double recorded(const std::string& name, double figure) {
    RecordProperty(name, std::to_string(figure));
    return figure;
  }
};

auto within(double low, double high) { return AllOf(Ge(low), Le(high)); }

TEST_P(VirtualSurround, HeadphonesGiveEachSideItsDifferencesBetweenTheEars) {
  const struct {
    std::string name;
    speaker left;
    speaker right;
    double low_db, high_db, low_ms, high_ms;
  } kPairs[] = {{"front", kLeft, kRight, 5, 11, 0.25, 0.55},
                {"surround", kLeftSurround, kRightSurround, 12, 20, 0.6, 1.0}};

  for (const auto& pair : kPairs) {
    const stereo ears = on_headphones(pair.left, kRoomOffDb);
    const double difference_db =
        band_level_db(ears.left, rate_hz, 2000, 8000) - band_level_db(ears.right, rate_hz, 2000, 8000);
    EXPECT_THAT(recorded(pair.name + "_db", difference_db), within(pair.low_db, pair.high_db));
    EXPECT_THAT(recorded(pair.name + "_ms", lag_ms(ears, 200, 800)), within(pair.low_ms, pair.high_ms));

    // The opposite speaker has to give the same pair with the ears swapped, sample by sample, so
    // the ranges above need checking on one side only.
    const stereo mirrored = on_headphones(pair.right, kRoomOffDb);
    EXPECT_THAT(mirrored.left, testing::Pointwise(testing::FloatNear(1e-6f), ears.right));
    EXPECT_THAT(mirrored.right, testing::Pointwise(testing::FloatNear(1e-6f), ears.left));
  }
}

TEST_P(VirtualSurround, HeadphonesLeaveTheCentreUncoloured) {
  const samples heard = on_headphones(kCentre, kRoomOffDb).left;
  const spectrum in = cross_spectrum(noise, noise, kFftSize);
  const spectrum out = cross_spectrum(heard, heard, kFftSize);
  std::vector<double> gains_db;
  for (int third = 0; third <= 21; ++third) {  // from 100 Hz to 12.8 kHz
    const auto power_of = [&](const spectrum& power) {
      // Third-octave bands around 100 Hz times 2^(third/3): the first runs from 89.1 to 112.2 Hz,
      // and the last ends near 14.4 kHz, still below half of the lowest rate.
      return sum_over(100 * std::exp2((third - 0.5) / 3), 100 * std::exp2((third + 0.5) / 3),
                      [&](size_t bin, double) { return power[bin].real(); });
    };
    gains_db.push_back(db_from_amplitude(std::sqrt(power_of(out) / power_of(in))));
  }
  // Only the spread between the loudest and the weakest band counts, so an overall gain does not
  // matter.
  EXPECT_LE(recorded("span_db", std::ranges::max(gains_db) - std::ranges::min(gains_db)), 6);
}

TEST_P(VirtualSurround, TheRoomIsQuietAndShort) {
  constexpr double kSilenceS = 0.6;
  const size_t window = frames_in(0.02);
  for (const speaker channel : {kLeft, kRight, kCentre, kLeftSurround, kRightSurround}) {
    const std::string name = "channel_" + std::to_string(channel);
    SCOPED_TRACE(name);
    const stereo direct = on_headphones(channel, kRoomOffDb, kSilenceS);
    stereo room = on_headphones(channel, 0, kSilenceS);
    // Taking away the same rendering without the room leaves the room alone. This holds only while
    // the chain is linear, hence the low noise level.
    std::ranges::transform(room.left, direct.left, room.left.begin(), std::minus());
    std::ranges::transform(room.right, direct.right, room.right.begin(), std::minus());
    EXPECT_THAT(
        recorded(name + "_below_db", level_of_both(direct, 200, 4000) - level_of_both(room, 200, 4000)),
        within(8, 18));

    const std::span<const float> tail = std::span(room.left).subspan(kFrames);
    // The tail is gone once it is 60 dB below the room's own level during the noise. The search
    // steps back from the end in 20 ms windows to the last one that is still louder, so the decay
    // is known to about one window. A tail that never fades leaves end at the full length and
    // fails the upper limit.
    const double gone_db = level_db(std::span(room.left).first(kFrames)) - 60;
    size_t end = tail.size();
    while (end >= window && level_db(tail.subspan(end - window, window)) < gone_db) end -= window;
    EXPECT_THAT(recorded(name + "_decay_s", static_cast<double>(end) / rate_hz), within(0.15, 0.5));
  }
}

TEST_P(VirtualSurround, SpeakersKeepASurroundToItsSideOfAMeasuredHead) {
  // Rendered once, as only the head's responses change with the angle when the virtualizer is off.
  const stereo plain = on_speakers(kLeftSurround, 10, false);
  for (int angle = 5; angle <= 30; angle += 5) {
    const measured_speaker left(angle);
    const measured_speaker right(-angle);
    const std::string degrees = std::to_string(angle);
    const double without_db = recorded("without_db_" + degrees, separation_db(plain, left, right));
    const double with_db =
        recorded("with_db_" + degrees, separation_db(on_speakers(kLeftSurround, angle, true), left, right));
    // Up to 15 degrees the surround must be at least 9 dB louder in the near ear, which the check
    // below shows the plain signal never reaches. At wider angles it may only not lose more than
    // 0.5 dB against plain playback.
    EXPECT_GE(with_db, angle <= 15 ? 9 : without_db - 0.5) << angle;
    EXPECT_LT(without_db, 9) << angle;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, VirtualSurround, testing::Values(48000, 44100, 32000),
                         testing::PrintToStringParamName());

}  // namespace
}  // namespace talvo::test
