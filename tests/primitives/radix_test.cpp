// The radix routines and their variants, which promise each other the same bits.

#include <numbers>
#include <string_view>

#include "tests/primitives/support.h"

namespace talvo::test {
namespace {

// The tables of any order, also of those for which the build's specs hold none.
struct radix_tables {
  radix_tables(const build& maker, int order)
      : n(size_t{1} << order),
        twiddles(2 * n),
        bitrev(bitrev_table_bytes(order) / sizeof(int32_t)),
        work(2 * n) {
    // The sine table is needed only while the twiddles are made, so it ends with the constructor.
    // Its order is passed beside the transform's, and here both are the same.
    const placed<float> sine(sine_quarter_bytes(order) / sizeof(float));
    fft_c32_sine_quarter(order, sine.data());
    maker.radix_twiddles(order, sine.data(), order, twiddles.data());
    fft_c32_bitrev_table(order, bitrev.data());
  }

  // Stays the first member: members are initialised in the order of their declaration, and the
  // sizes of `twiddles` and `work` are computed from `n`.
  size_t n;
  placed<float> twiddles;
  placed<int32_t> bitrev;
  placed<float> work;
};

// Interleaved values taken apart into two channels. With offset 1 the real parts start one float
// behind a cache line and the imaginary parts three, so the two arrays are misaligned differently.
// A const object still hands out writable pointers, which the tests use for outputs.
struct split_arrays {
  explicit split_arrays(std::span<const float> values, size_t offset)
      : re(channel_of(values, 2, 0), offset), im(channel_of(values, 2, 1), 3 * offset) {}
  samples interleaved() const { return interleave({{re.begin(), re.end()}, {im.begin(), im.end()}}); }

  placed<float> re, im;
};

// Gives the bits that the other variants are measured against. The input stays as it was, but
// `tables.work` is lent as scratch and shared by successive calls, so nothing may be kept there.
samples run_driver(const build& build, fft_direction direction, const radix_tables& tables,
                   const samples& input) {
  samples output(input.size());
  build.driver[direction](input.data(), output.data(), tables.n, tables.twiddles.data(), tables.bitrev.data(),
                          tables.work.data());
  return output;
}

// Tables and input are made once per order and serve both directions, so a check has to leave the
// input as it found it.
template <class Check>
void for_each_radix_order(Check check) {
  for (const build& build : builds()) {
    // Builds with four lanes start at 8 points, the others at 64. Checks that need the larger
    // orders return early by themselves.
    for (int order = build.lanes == 4 ? 3 : 6; order <= 16; ++order) {
      const radix_tables tables(build, order);
      const samples input = complex_noise(tables.n);
      for (fft_direction direction : kDirections) {
        SCOPED_TRACE(testing::Message() << build.name << ", order " << order << ", direction " << direction);
        check(build, direction, order, tables, input);
      }
    }
  }
}

TEST(Radix, SplitDriversEqualTheInterleavedOnes) {
  for_each_radix_order([](const build& build, fft_direction direction, int order, const radix_tables& tables,
                          const samples& input) {
    const samples expected = run_driver(build, direction, tables, input);
    // These orders are out of the reach of the public entry points.
    if (order <= 6) {
      EXPECT_LT(reference_transform(input).error_of(expected, direction), kFftTolerance);
    }
    const split_arrays data(input, 0), output(samples(input.size()), 1);
    // The separate output has to come first, because the second round writes its result over
    // `data`, the source of both rounds.
    for (const split_arrays* to : {&output, &data}) {
      build.split_driver[direction](data.re.data(), data.im.data(), to->re.data(), to->im.data(), 1 << order,
                                    tables.twiddles.data(), tables.bitrev.data(),
                                    order == 3 ? nullptr : tables.work.data());
      EXPECT_TRUE(same_bits(to->interleaved(), expected));
    }
  });
}

// Undoes the block layout, in which `lanes` real parts are followed by their imaginary parts. With
// four lanes, value 5 has its real part at 2 * 5 - 1 = 9 and its imaginary part four floats later,
// at 13.
samples interleaved_from_blocks(std::span<const float> blocks, size_t lanes) {
  samples values(blocks.size());
  for (size_t index = 0; index < values.size(); ++index) {
    const size_t value = index / 2;
    values[index] = blocks[2 * value - value % lanes + index % 2 * lanes];
  }
  return values;
}

TEST(Radix, KernelsEqualTheirDrivers) {
  for_each_radix_order([](const build& build, fft_direction direction, int order, const radix_tables& tables,
                          const samples& input) {
    if (order < 6) return;
    // The kernels take their input already in bit-reversed order, while the drivers reorder it
    // themselves. Feeding the kernels `reversed` must therefore lead to the same bits.
    const samples expected = run_driver(build, direction, tables, input),
                  reversed = bit_reversed(input, order);
    // Odd orders misalign the interleaved and the split data by a float, even orders the block
    // data, so both placements are met without doubling the runs.
    const size_t offset = order % 2;
    const placed<float> interleaved(reversed, offset), blocks(reversed, 1 - offset), work(2 * tables.n);
    build.kernel[direction](interleaved.data(), tables.n, tables.twiddles.data(), work.data(), 1);
    EXPECT_TRUE(same_bits(interleaved, expected));
    // On aligned data the kernel must leave the work buffer alone, and on misaligned data it must
    // use it. This has to be asked here, since the calls below receive the same buffer.
    EXPECT_EQ(work.untouched(), offset == 0);
    // A last argument of 2 leaves the result in blocks of lanes, where 1 gave interleaved values,
    // so it is rearranged before the comparison.
    build.kernel[direction](blocks.data(), tables.n, tables.twiddles.data(), work.data(), 2);
    EXPECT_TRUE(same_bits(interleaved_from_blocks(blocks, build.lanes), expected));

    const split_arrays split(reversed, offset);
    build.split_kernel[direction](split.re.data(), split.im.data(), tables.n, tables.twiddles.data(),
                                  work.data());
    EXPECT_TRUE(same_bits(split.interleaved(), expected));
  });
}

// The forward transform one value at a time, with twiddles of its own.
class scalar_model {
 public:
  using value = std::complex<float>;

  explicit scalar_model(bool fuses) : fuses_(fuses) {}

  // `radices` lists the passes from the first to the last.
  std::vector<value> transform(const std::vector<value>& input, std::string_view radices) const {
    // The recursion ends when no pass is left. The radices must multiply to the input's length, so
    // that a single value remains here: "484" takes 128 values to 32, 4 and 1.
    if (radices.empty()) return input;
    const size_t radix = radices.back() - '0', n = input.size(), span = n / radix;
    std::vector<std::vector<value>> parts(radix);
    // Decimation in time: part r collects the inputs whose index leaves r when divided by the
    // radix. Each part is transformed by the earlier passes, and the last pass joins the results.
    for (size_t index = 0; index < n; ++index) parts[index % radix].push_back(input[index]);
    for (auto& part : parts) part = transform(part, radices.substr(0, radices.size() - 1));
    std::vector<value> output(n);
    for (size_t index = 0; index < span; ++index) {
      value legs[8];
      for (size_t leg = 0; leg < radix; ++leg) legs[leg] = twiddled(parts[leg][index], leg * index, n);
      const auto bins = radix == 4 ? four(legs, 1) : eight(legs);
      for (size_t leg = 0; leg < radix; ++leg) output[index + leg * span] = bins[leg];
    }
    return output;
  }

 private:
  value twiddled(value leg, size_t exponent, size_t n) const {
    const auto exact =
        std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(exponent) / static_cast<double>(n));
    // In double precision the cosine of a quarter turn comes out near 6e-17 instead of 0. Such
    // remnants are cleared, so that they cannot leak into a fused sum.
    const auto rounded = [](double part) { return std::abs(part) < 1e-12 ? 0 : static_cast<float>(part); };
    const float re = rounded(exact.real()), im = rounded(exact.imag());
    // Without fusing, both products are rounded before they are added. With it, only the product
    // with `re` is rounded first, and the one with `im` enters the sum unrounded.
    if (!fuses_) return {leg.real() * re - leg.imag() * im, leg.imag() * re + leg.real() * im};
    // A product of floats is exact in double precision.
    return {static_cast<float>(leg.real() * re - double{leg.imag()} * im),
            static_cast<float>(leg.imag() * re + double{leg.real()} * im)};
  }

  // Multiplies by -i without rounding: 3 + 4i becomes 4 - 3i.
  static value turned(value leg) { return {leg.imag(), -leg.real()}; }

  // A 4-point transform of every `step`-th leg. It fills the first four bins and leaves the rest
  // zero, which gives `eight` room for its upper half.
  static std::array<value, 8> four(const value* legs, size_t step) {
    const value even = legs[0] + legs[2 * step], odd = legs[step] + legs[3 * step];
    const value straight = legs[0] - legs[2 * step], across = turned(legs[step] - legs[3 * step]);
    return {even + odd, straight + across, even - odd, straight - across};
  }

  static std::array<value, 8> eight(const value* legs) {
    // One step in the last place above the constant of the column pass test below. The bits of the
    // radix-8 stages depend on this choice.
    constexpr float kRoot = std::bit_cast<float>(0x3F3504F4);
    auto bins = four(legs, 2);
    const auto odd = four(legs + 1, 2);
    // The odd half times the first four eighth-turn factors. The root multiplies before the parts
    // are added, because adding first would round differently.
    const value rotated[] = {odd[0], odd[1] * kRoot + turned(odd[1] * kRoot), turned(odd[2]),
                             turned(odd[3] * kRoot) - odd[3] * kRoot};
    for (size_t index = 0; index < 4; ++index) {
      // The difference has to be taken first, since the next line overwrites the bin it reads.
      bins[index + 4] = bins[index] - rotated[index];
      bins[index] += rotated[index];
    }
    return bins;
  }

  bool fuses_;
};

// Accuracy cannot tell one plan from another, nor which product is fused.
TEST(Radix, EachBuildRoundsAsItsPlanSays) {
  // One row per order from 6 to 13, with the first pass on the left. The digits of an entry
  // multiply to the length, as in "4484" for order 9: 4 * 4 * 8 * 4 = 512.
  constexpr std::string_view kPlans[][3] = {
      // baseline, slots 2 to 4, AVX; from order 6
      {"444", "444", "444"},        {"484", "448", "448"},        {"4444", "488", "4444"},
      {"4484", "4448", "4484"},     {"4884", "4488", "4488"},     {"4888", "4888", "44844"},
      {"44884", "44488", "444444"}, {"48884", "44888", "448444"},
  };
  for (const build& build : builds()) {
    for (int order = 6; const auto& plans : kPlans) {
      const radix_tables tables(build, order++);
      const samples input = complex_noise(tables.n);
      const auto as_values = [](const samples& floats) {
        const auto* first = reinterpret_cast<const scalar_model::value*>(floats.data());
        return std::vector(first, first + floats.size() / 2);
      };
      // Eight lanes select the last column, index 0 the first, and the remaining builds share the
      // middle one.
      const std::string_view plan = plans[build.lanes == 8 ? 2 : build.index != 0];
      EXPECT_TRUE(as_values(run_driver(build, kForward, tables, input)) ==
                  scalar_model(build.fuses).transform(as_values(input), plan))
          << build.name << ", " << plan;
    }
  }
}

// With only input 1 of eight set, output 0 is that input and output 1 its diagonal. Unlike the radix stages,
// the column passes and the 8-point kernel add first and take the nearest root.
TEST(Radix, ColumnPassesAndTheEightPointKernelRoundTheirOwnWay) {
  using value = std::complex<float>;
  static constexpr float kRoot = std::bit_cast<float>(0x3F3504F3);
  // Multiplies by an eighth turn, (1 - i) times the root, with the sum taken before the product.
  const auto diagonal = [](value leg) {
    return value(leg.real() + leg.imag(), leg.imag() - leg.real()) * kRoot;
  };
  // The rows of a tile lie in bit-reversed order, so input 1, binary 001, is in row 4, binary 100.
  constexpr size_t kSpan = 32, kRowOfInput1 = 4;
  const samples row = complex_noise(kSpan);
  // Noise instead of true roots of unity will do, because the test follows single products and
  // their rounding, not a transform.
  const placed<float> twiddles(complex_noise(7 * kSpan));
  for (const build& build : builds()) {
    SCOPED_TRACE(build.name);
    const placed<float> tile(samples(2 * 8 * kSpan));
    std::ranges::copy(row, &tile[2 * kRowOfInput1 * kSpan]);
    build.forward_column_pass(tile.data(), kSpan, 1, twiddles.data());
    const auto at = [&](std::span<const float> blocks, size_t index) {
      const float* re = &blocks[2 * index - index % build.lanes];
      return value(re[0], re[build.lanes]);
    };
    for (size_t index = 0; index < kSpan; ++index) {
      // Each group of lanes has seven blocks of twiddles, and input 1 uses the first. With four
      // lanes, index 5 reads entry 35 - 6 = 29, which is lane 1 behind the first group's 28
      // entries.
      const value leg = at(row, index), twiddle = at(twiddles, 7 * index - 6 * (index % build.lanes));
      // Here the product with the twiddle's imaginary part is rounded first and the one with its
      // real part is fused, the reverse of `scalar_model`.
      const value crossed = value(-leg.imag(), leg.real()) * twiddle.imag();
      // A product of floats is exact in double precision.
      const value fused(std::complex<double>(leg) * double{twiddle.real()} + std::complex<double>(crossed));
      const value twiddled = build.fuses ? fused : leg * twiddle.real() + crossed;
      EXPECT_EQ(at(tile, index), twiddled);
      EXPECT_EQ(at(tile, kSpan + index), diagonal(twiddled));

      float points[16] = {0, 0, leg.real(), leg.imag()};
      build.forward_kernels->plain[3](points, points);
      EXPECT_EQ(value(points[2], points[3]), diagonal(leg));
    }
  }
}

// Splits 8n values into eight columns of n, transforms them four at a time and joins them with one
// radix-8 pass. The steps are ordered so that each buffer is compared before it is reused.
template <fft_direction Dir>
void check_chain(int order) {
  SCOPED_TRACE(testing::Message() << "order " << order << ", direction " << Dir);
  using routines = fft_by_eight<Dir>;
  const radix_tables column(kBuildOf<slot2_build>, order - 3), whole(kBuildOf<slot2_build>, order);
  const size_t n = column.n;
  // The joining pass takes its twiddles from the table of the whole length, while the columns use
  // the one for n. At order 9, n is 64 and the records start at float 120.
  const float* last_records = whole.twiddles.data() + 2 * n - 8;
  const samples input = complex_noise(whole.n);
  const split_arrays split(input, 1);

  const placed<float> regions(16 * n), split_regions(16 * n), misplaced(16 * n, 2), work(8 * n);
  // Eight floats are four complex values, so the first round takes columns 0 to 3 and the second 4
  // to 7, each filling half of the destination.
  for (size_t half : {0, 1}) {
    const auto transform_into = [&](std::span<float> dst) {
      routines::columns(&input[8 * half], &dst[8 * n * half], n, column.twiddles.data(), column.bitrev.data(),
                        work.data());
    };
    transform_into(regions);
    transform_into(misplaced);
    routines::split_columns(&split.re[4 * half], &split.im[4 * half], &split_regions[8 * n * half], n,
                            column.twiddles.data(), column.bitrev.data());
  }
  EXPECT_TRUE(same_bits(regions, split_regions));
  EXPECT_TRUE(same_bits(regions, misplaced));
  const placed<float> in_place(input);
  // Only the first four columns can be run this way, as their output covers the front half of the
  // array, where values of the other four lie as well.
  routines::columns(in_place.data(), in_place.data(), n, column.twiddles.data(), column.bitrev.data(),
                    work.data());
  EXPECT_TRUE(same_bits(in_place.first(8 * n), regions.first(8 * n)));

  routines::combine(regions.data(), misplaced.data(), n, static_cast<int64_t>(n), last_records);
  EXPECT_LT(reference_transform(input).error_of(misplaced, Dir), kFftTolerance);
  routines::split_combine(regions.data(), split.re.data(), split.im.data(), n, static_cast<int32_t>(n),
                          last_records);
  EXPECT_TRUE(same_bits(split.interleaved(), misplaced));
  EXPECT_TRUE(same_bits(regions, split_regions)) << "the source was written";
  // Comes last because it destroys `regions`, which the combinations above read and the check
  // before it compares.
  routines::combine(regions.data(), regions.data(), n, static_cast<int64_t>(n), last_records);
  EXPECT_TRUE(same_bits(regions, misplaced));
}

TEST(Radix, FourColumnsTwiceAndARadix8PassGiveTheTransform) {
  // The columns have 64 points at order 9 and 16384 at order 17.
  for (int order = 9; order <= 17; ++order) {
    check_chain<kForward>(order);
    check_chain<kInverse>(order);
  }
}

}  // namespace
}  // namespace talvo::test
