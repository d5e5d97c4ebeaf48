// The transforms of every build that this processor runs, against FFTW, and the calls that the signal path
// makes on every block. After the usual table it prints each build's time as a multiple of FFTW's. On a busy
// machine add --benchmark_repetitions: the summary takes the best run of each size.

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "primitives/builds.h"
#include "tests/primitives/slots.h"

namespace talvo {
namespace {

// Transforms of 64 to 16384 points, nine orders. The yardstick and the builds register the same
// range, and the summary compares only complete sets of nine.
constexpr int kFirstOrder = 6, kLastOrder = 14;
constexpr char kYardstick[] = "fftw";

template <class T>
using block = std::unique_ptr<T, decltype(&prim_free)>;

block<float> make_values(int order) {
  // An order stands for 2^order complex values, kept as pairs of floats: order 6 gives 64 of them,
  // 128 floats in 512 bytes.
  const int floats = 2 << order;
  block<float> values(static_cast<float*>(prim_malloc(floats * int{sizeof(float)})), prim_free);
  for (int index = 0; index < floats; ++index) values.get()[index] = std::sin(static_cast<float>(index));
  return values;
}

// Times `call(src, dst, spec, work)` through the public entry points of one slot.
template <class Call>
void time_transform(benchmark::State& state, int32_t slot, int order, fft_scale_flag flag, Call call) {
  const test::scoped_slot selected(slot);
  fft_c32_spec* spec = nullptr;
  int32_t work_bytes = 0;
  if (fft_c32_create(&spec, order, flag, 0) != PRIM_OK) return state.SkipWithError("out of memory");
  fft_c32_bufsize(spec, &work_bytes);
  const block<uint8_t> work(static_cast<uint8_t*>(prim_malloc(work_bytes)), prim_free);
  const block<float> src = make_values(order), dst = make_values(order);
  // The library starts its clock when this loop is entered, so creating the spec and filling the
  // buffers stay out of the result.
  for (auto _ : state) call(src.get(), dst.get(), spec, work.get());
  fft_c32_free(spec);
}

void forward(benchmark::State& state, int32_t slot) {
  time_transform(state, slot, static_cast<int>(state.range(0)), FFT_SCALE_NONE, fft_c32_fwd);
}

void yardstick(benchmark::State& state) {
  const int order = static_cast<int>(state.range(0));
  const block<float> src = make_values(order), dst = make_values(order);
  // The plan is bound to these two arrays, so fftwf_execute needs no pointers and both must
  // outlive it.
  fftwf_plan plan =
      fftwf_plan_dft_1d(1 << order, reinterpret_cast<fftwf_complex*>(src.get()),
                        reinterpret_cast<fftwf_complex*>(dst.get()), FFTW_FORWARD, FFTW_MEASURE);
  std::copy_n(make_values(order).get(), 2 << order, src.get());  // planning has overwritten the input
  for (auto _ : state) fftwf_execute(plan);
  fftwf_destroy_plan(plan);
}

void qmf_transform(benchmark::State& state) { time_transform(state, 0, 6, FFT_SCALE_FWD, fft_c32_fwd); }
BENCHMARK(qmf_transform);

// Each call starts from fresh input, since repeated transforms in place would overflow.
template <int Order>
void hybrid_transform(benchmark::State& state) {
  time_transform(state, 0, Order, FFT_SCALE_NONE,
                 [](const float* src, float* dst, auto* spec, uint8_t* work) {
                   // The copy is timed along with the transform; it takes 8 floats for order 2 and
                   // 16 for order 3.
                   std::copy_n(src, 2 << Order, dst);
                   fft_c32_inv_inplace(dst, spec, work);
                 });
}
BENCHMARK(hybrid_transform<2>);
BENCHMARK(hybrid_transform<3>);

void limiter_vectors(benchmark::State& state) {
  constexpr int32_t kFloats = 32;
  const block<float> src = make_values(4), dst = make_values(4);
  for (auto _ : state) {
    // Refilling all 32 floats gives every pass the same starting data, whatever the in-place calls
    // left behind.
    vec_fill_f32(0.25f, dst.get(), kFloats);
    vec_max_inplace_f32(src.get(), dst.get(), kFloats);
    vec_scale_inplace_f32(0.5f, dst.get(), kFloats);
  }
}
BENCHMARK(limiter_vectors);

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  ratio_reporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Repetitions also yield aggregates such as the mean and deviation, which are no run times.
      // Benchmarks without an argument have no order to compare by.
      if (run.run_type != Run::RT_Iteration || run.run_name.args.empty()) continue;
      // A new entry starts at infinity, so the first run replaces it and later ones can only lower
      // it: 5.2, 4.9 and 5.1 leave 4.9.
      double& best = best_[run.run_name.function_name].try_emplace(run.run_name.args, INFINITY).first->second;
      best = std::min(best, run.GetAdjustedCPUTime());
    }
  }

  void Finalize() override {
    constexpr size_t kOrders = kLastOrder - kFirstOrder + 1;
    // Indexing adds an empty entry if the yardstick was filtered out; its size then differs from
    // nine and no ratio is printed.
    const auto& reference = best_[kYardstick];
    for (const auto& [name, times] : best_) {
      // A missing order would make at() throw below, so both sets must be whole.
      if (name == kYardstick || times.size() != kOrders || reference.size() != kOrders) continue;
      double log_sum = 0;
      // Averaging logarithms treats half and double alike: ratios of 0.5 and 2 give 1, where a
      // plain mean would give 1.25.
      for (const auto& [order, time] : times) log_sum += std::log(time / reference.at(order));
      std::printf("%-8s %.2f times FFTW's time, as the geometric mean over orders %d to %d\n", name.c_str(),
                  std::exp(log_sum / kOrders), kFirstOrder, kLastOrder);
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> best_;  // by build and order
};

}  // namespace
}  // namespace talvo

int main(int argc, char** argv) {
  using namespace talvo;
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark(kYardstick, yardstick)->DenseRange(kFirstOrder, kLastOrder);
  for (const test::slot& slot : test::kSlots) {
    if (!slot.runs_here()) continue;
    // The name becomes the key in best_, and the index reaches forward as its second argument.
    benchmark::RegisterBenchmark(slot.name, forward, slot.index)->DenseRange(kFirstOrder, kLastOrder);
  }
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
}
