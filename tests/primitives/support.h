// What the tests of the primitives share: exactly sized arrays, each build's routines, and comparisons.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "primitives/variants/variants.h"
#include "tests/primitives/slots.h"
#include "tests/support/signals.h"

namespace talvo::test {

// The largest error of any transform, as a share of its largest output.
inline constexpr double kFftTolerance = 5e-7;

inline constexpr fft_direction kDirections[] = {kForward, kInverse};

// Starts `offset` elements behind a cache line and ends with its heap block, where the sanitizer stands
// guard.
template <class T>
class placed : public std::span<T> {
 public:
  explicit placed(size_t count, size_t offset = 0)
      : block_(static_cast<T*>(operator new((offset + count) * sizeof(T), kAlignment))) {
    std::span<T>::operator=({block_.get() + offset, count});
    std::memset(this->data(), 0xFF, this->size_bytes());  // as floats, NaNs
  }
  explicit placed(std::span<const T> contents, size_t offset = 0) : placed(contents.size(), offset) {
    std::ranges::copy(contents, this->begin());
  }

  T* or_null() const { return this->empty() ? nullptr : this->data(); }
  bool untouched() const {
    return std::ranges::all_of(std::as_bytes(*this), [](std::byte byte) { return byte == std::byte{0xFF}; });
  }

 private:
  static constexpr std::align_val_t kAlignment{64};
  struct release {
    void operator()(T* block) const { operator delete(block, kAlignment); }
  };
  std::unique_ptr<T, release> block_;
};

inline bool same_bits(std::span<const float> one, std::span<const float> other) {
  return one.size() == other.size() && std::memcmp(one.data(), other.data(), one.size_bytes()) == 0;
}

inline samples complex_noise(size_t n) { return white_noise(2 * n, -6, static_cast<uint32_t>(n)); }

inline samples bit_reversed(std::span<const float> values, int order) {
  samples reversed(values.size());
  for (size_t index = 0; index < values.size(); ++index) {
    reversed[index] = values[2 * reverse_bits(index / 2, order) + index % 2];
  }
  return reversed;
}

// The transform of interleaved values in double precision.
class reference_transform {
 public:
  explicit reference_transform(std::span<const float> input) : bins_(input.size() / 2) {
    for (size_t index = 0; index < bins_.size(); ++index) {
      bins_[index] = {input[2 * index], input[2 * index + 1]};
    }
    bins_ = fft(std::move(bins_));
    for (const auto& bin : bins_) largest_power_ = std::max(largest_power_, std::norm(bin));
  }

  // As a share of the largest output. The inverse transform is the forward one read backward.
  double error_of(std::span<const float> output, fft_direction direction, double factor = 1) const {
    const size_t n = bins_.size();
    double worst = 0;
    for (size_t index = 0; index < n; ++index) {
      const std::complex<double> bin = bins_[direction == kForward ? index : (n - index) & (n - 1)];
      const double re = output[2 * index] - factor * bin.real(),
                   im = output[2 * index + 1] - factor * bin.imag();
      if (std::isnan(re + im)) return INFINITY;
      worst = std::max(worst, re * re + im * im);
    }
    return std::sqrt(worst / largest_power_) / factor;
  }

 private:
  spectrum bins_;
  double largest_power_ = 0;
};

// The routines of one build below the public entry points. Pairs are indexed by direction.
struct build : slot {
  size_t lanes;
  bool fuses;
  decltype(&fft_c32_getsize) getsize, real_getsize;
  decltype(&fft_c32_init) init;
  decltype(&fft_r32_init) real_init;
  decltype(&fft_c32_radix_twiddles) radix_twiddles;
  const fft_kernel_record* forward_kernels;
  decltype(&fft_c32_column_pass_r8_fwd) forward_column_pass;
  decltype(&fft_c32_fwd_impl) transform[2];
  decltype(&fft_c32_radix_fwd) driver[2];
  decltype(&fft_c32_radix_kernel_fwd) kernel[2];
  decltype(&fft_sc32_radix_fwd) split_driver[2];
  decltype(&fft_sc32_radix_kernel_fwd) split_kernel[2];
};

template <class Build, class Stages = typename Build::stages>
constexpr build kBuildOf = {
    kSlots[Build::kRecord],
    Build::isa::kLanes,
    Build::isa::kFuses,
    fft_setup<fft_c32_spec, Build>::getsize,
    fft_setup<fft_r32_spec, Build>::getsize,
    fft_setup<fft_c32_spec, Build>::init,
    fft_setup<fft_r32_spec, Build>::init,
    fft_tables<Build>::radix_twiddles,
    &fft_kernel_table_fwd[Build::kRecord],
    fft_columns<kForward, typename Build::isa>::radix8,
    {fft_entry<kForward, Build>::transform, fft_entry<kInverse, Build>::transform},
    {fft_radix<kForward, Stages>::driver, fft_radix<kInverse, Stages>::driver},
    {fft_radix<kForward, Stages>::kernel, fft_radix<kInverse, Stages>::kernel},
    {fft_split_radix<kForward, Stages>::driver, fft_split_radix<kInverse, Stages>::driver},
    {fft_split_radix<kForward, Stages>::kernel, fft_split_radix<kInverse, Stages>::kernel},
};

// Those that this processor runs.
inline std::vector<build> builds() {
  std::vector<build> all = {kBuildOf<baseline_build>, kBuildOf<slot2_build>, kBuildOf<slot3_build>,
                            kBuildOf<slot4_build>,    kBuildOf<avx_build>,   kBuildOf<avx2_build>};
  std::erase_if(all, [](const build& candidate) { return !candidate.runs_here(); });
  return all;
}

// A spec in memory of exactly the reported sizes, at the addresses that waste the most on alignment.
template <class Spec>
struct exact_spec {
  exact_spec(const build& maker, int order, fft_scale_flag flag) {
    constexpr bool kReal = std::is_same_v<Spec, fft_r32_spec>;
    int32_t spec_bytes = 0, init_bytes = 0;
    EXPECT_EQ(
        (kReal ? maker.real_getsize : maker.getsize)(order, flag, 0, &spec_bytes, &init_bytes, &work_bytes),
        PRIM_OK);
    memory = placed<uint8_t>(spec_bytes, 1);
    const placed<uint8_t> scratch(init_bytes, 1);
    if constexpr (kReal) {
      EXPECT_EQ(maker.real_init(&spec, order, flag, 0, memory.data(), scratch.or_null()), PRIM_OK);
    } else {
      EXPECT_EQ(maker.init(&spec, order, flag, 0, memory.data(), scratch.or_null()), PRIM_OK);
    }
  }

  placed<uint8_t> memory{size_t{0}};
  Spec* spec = nullptr;
  int32_t work_bytes = 0;
};

}  // namespace talvo::test
