// The rate converter's low-pass filters. All are linear in phase and have unit gain at 0 Hz to within 0.0003.
// The first coefficient of each weighs the newest sample.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

namespace talvo {

// A symmetric filter from its first half, which includes the middle coefficient if there is one.
template <size_t Taps>
constexpr std::array<float, Taps> symmetric_taps(const std::array<float, (Taps + 1) / 2>& half) {
  std::array<float, Taps> taps{};
  std::ranges::copy(half, taps.begin());
  // Writes the same half from the end backwards. For 65 taps the half has 33 values, and both
  // copies write the middle one at index 32. For 32 taps the halves of 16 meet without
  // overlapping.
  std::ranges::copy(half, taps.rbegin());
  return taps;
}

// Takes the array by value, so the reversal works on a copy and the source table keeps its order.
template <size_t Taps>
constexpr std::array<float, Taps> reversed_taps(std::array<float, Taps> taps) {
  std::ranges::reverse(taps);
  return taps;
}

// The middle of 65 symmetric taps is index 32, so the filter delays by 32 input samples, which is
// 16 samples at half the rate.
inline constexpr auto kDownBy2Taps = symmetric_taps<65>({
    9.88940592e-05f, 0.000122409649f,  -0.000224228439f, -0.0003710819f, 0.000329485047f,
    0.000829041412f, -0.000307993585f, -0.0015314389f,   0.0f,           0.00245323265f,
    0.000794236141f, -0.0034771862f,   -0.0022858514f,   0.00436876342f, 0.00465608109f,
    -0.00476318458f, -0.00800912548f,  0.00416484987f,   0.0123290541f,  -0.00194929377f,
    -0.0174515434f,  -0.00266203587f,  0.0230595395f,    0.0107323416f,  -0.0287076179f,
    -0.0240823366f,  0.0338739268f,    0.0470593944f,    -0.0380321927f, -0.0955721736f,
    0.0407312028f,   0.314700335f,     0.458333343f,
});

// As long as the filter above, so the delay is again 32 input samples, now 8 samples at a quarter
// of the rate.
inline constexpr auto kDownBy4Taps = symmetric_taps<65>({
    -9.88940592e-05f, -6.46349945e-05f, 0.000121351557f, 0.000419501885f, 0.000636516255f,  0.000498539826f,
    -0.000155325615f, -0.00116133213f,  -0.00196973374f, -0.00186035363f, -0.000400544784f, 0.00209098822f,
    0.00441592559f,   0.00493881386f,   0.00251985295f,  -0.00251506642f, -0.00800912548f,  -0.0106741572f,
    -0.00777021609f,  0.000976738171f,  0.0123401051f,   0.0203509815f,   0.0189397167f,    0.00547130033f,
    -0.0165743511f,   -0.0374601446f,   -0.0442584194f,  -0.0262352694f,  0.0196869131f,    0.0860126838f,
    0.15602693f,      0.209286839f,     0.229166672f,
});

// The four phases of one interpolation filter, centred 16, 15.75, 15.5 and 15.25 input samples back.
inline constexpr auto kUpPhase0Taps = symmetric_taps<33>({
    0.000197788118f,
    -0.000448456878f,
    0.000658970093f,
    -0.00061598717f,
    0.0f,
    0.00158847228f,
    -0.0045717028f,
    0.00931216218f,
    -0.016018251f,
    0.0246581081f,
    -0.0349030867f,
    0.046119079f,
    -0.0574152358f,
    0.0677478537f,
    -0.0760643855f,
    0.0814624056f,
    0.916666687f,
});

// Written out in full because its centre, 15.75, is not the midpoint of 32 taps, so the two halves
// differ. The weights at 15 and 16 are about 0.351 and 0.839, the larger belonging to the sample
// nearer the centre.
inline constexpr std::array<float, 32> kUpPhase1Taps{
    0.000302699977f,  -0.000773809792f, 0.00146174652f,  -0.00226004119f, 0.00291630509f,  -0.0030100937f,
    0.00195963797f,   0.000939584977f,  -0.00645279372f, 0.015344453f,    -0.0283653084f,  0.0463858172f,
    -0.0709292367f,   0.106021799f,     -0.166390911f,   0.350659937f,    0.838915169f,    -0.110663109f,
    0.0260652825f,    0.00568171032f,   -0.0195827764f,  0.0245100223f,   -0.0242770631f,  0.0211490784f,
    -0.0166962687f,   0.0120276511f,    -0.00786469411f, 0.0045891786f,   -0.00230485783f, 0.000916793128f,
    -0.000217675275f, -3.33714997e-05f,
};

// The centre, 15.5, is the midpoint of indices 0 to 31, so this phase is symmetric with an even
// length, and its two middle weights are equal.
inline constexpr auto kUpPhase2Taps = symmetric_taps<32>({
    0.000244819297f,
    -0.0007421638f,
    0.00165808282f,
    -0.0030628778f,
    0.0049064653f,
    -0.00695437239f,
    0.00873752683f,
    -0.00952636916f,
    0.00832969975f,
    -0.00389858754f,
    -0.00532407174f,
    0.0214646831f,
    -0.0481646731f,
    0.0941187888f,
    -0.191144347f,
    0.629400671f,
});

// Reversing 32 taps moves a centre at c to 31 - c, which takes 15.75 to 15.25. Deriving this phase
// from the other keeps the two exact mirror images, so a change to that table changes both.
inline constexpr auto kUpPhase3Taps = reversed_taps(kUpPhase1Taps);

}  // namespace talvo
