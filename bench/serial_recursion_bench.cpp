// The encoder's serial recursions against their plain forms: the AR2
// pre-filter, the 3:2 decimator of the pitch analysis, the
// band-split tree of the activity detector, the sine taper and the limit on
// the shaping filters, at the sizes of 20 ms frames at 12 kHz (the 16 kHz,
// complexity-0 encoder's internal rate). speedup_report_main.cpp prints the
// speed-ups at the end.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/random_walk.h"
#include "codec/dsp/resampler/decimators.h"
#include "codec/dsp/resampler/iir.h"
#include "codec/dsp/sine_taper.h"
#include "codec/encoder/noise_shape_analysis.h"
#include "codec/encoder/vad.h"
#include "codec/tables/resampler_tables.h"

namespace brindle {
namespace {

// 20 ms at 16 kHz through the pre-filter.
template <bool Reference>
void ar2(benchmark::State& state) {
    const std::vector<int16_t> x = bench::random_walk(320, 1);
    std::vector<int32_t> y(320);
    std::array<int32_t, 2> s{};
    const int16_t* a = resampler_down2_3_coefs.data();
    for (auto _ : state) {
        if (Reference) {
            ar2_filter_reference(s.data(), y.data(), x.data(), a, 320);
        } else {
            ar2_filter(s.data(), y.data(), x.data(), a, 320);
        }
        benchmark::DoNotOptimize(y.data());
    }
}
void BM_Ar2Filter(benchmark::State& state) { ar2<false>(state); }
void BM_Ar2FilterReference(benchmark::State& state) { ar2<true>(state); }
BENCHMARK(BM_Ar2Filter);
BENCHMARK(BM_Ar2FilterReference);

// The pitch analysis's 12 -> 8 kHz decimation of 40 ms.
template <bool Reference>
void down2_3_block(benchmark::State& state) {
    const std::vector<int16_t> x = bench::random_walk(480, 2);
    std::vector<int16_t> y(320);
    for (auto _ : state) {
        std::array<int32_t, DOWN2_3_STATE_SIZE> s{};
        if (Reference) {
            down2_3_reference(s.data(), y.data(), x.data(), 480);
        } else {
            down2_3(s.data(), y.data(), x.data(), 480);
        }
        benchmark::DoNotOptimize(y.data());
    }
}
void BM_Down2_3(benchmark::State& state) { down2_3_block<false>(state); }
void BM_Down2_3Reference(benchmark::State& state) { down2_3_block<true>(state); }
BENCHMARK(BM_Down2_3);
BENCHMARK(BM_Down2_3Reference);

// One 20 ms frame at 12 kHz into the four bands.
template <bool Reference>
void band_split(benchmark::State& state) {
    constexpr int32_t N = 240;
    const std::vector<int16_t> x = bench::random_walk(N, 4);
    std::array<int16_t, N / 2> low{}, b3{};
    std::array<int16_t, N / 4> b2{};
    std::array<int16_t, N / 8> b1{}, b0{};
    std::array<std::array<int32_t, 2>, 3> s{};
    for (auto _ : state) {
        if (Reference) {
            split_half_bands(x.data(), s[0], low.data(), b3.data(), N);
            split_half_bands(low.data(), s[1], low.data(), b2.data(), N / 2);
            split_half_bands(low.data(), s[2], low.data(), b1.data(), N / 4);
        } else {
            split_four_bands(x.data(), s, b0.data(), b1.data(), b2.data(), b3.data(), N);
        }
        benchmark::DoNotOptimize(low.data());
        benchmark::DoNotOptimize(b0.data());
        benchmark::DoNotOptimize(b1.data());
    }
}
void BM_BandSplit(benchmark::State& state) { band_split<false>(state); }
void BM_BandSplitReference(benchmark::State& state) { band_split<true>(state); }
BENCHMARK(BM_BandSplit);
BENCHMARK(BM_BandSplitReference);

// Both slopes of a window of the given length.
template <bool Reference>
void taper(benchmark::State& state) {
    const auto length = static_cast<int32_t>(state.range(0));
    const std::vector<int16_t> x = bench::random_walk(static_cast<std::size_t>(length), 5);
    std::vector<int16_t> y(x.size());
    for (auto _ : state) {
        if (Reference) {
            sine_taper_reference(y.data(), x.data(), SineWindow::rising, length);
            sine_taper_reference(y.data(), x.data(), SineWindow::falling, length);
        } else {
            sine_taper(y.data(), x.data(), SineWindow::rising, length);
            sine_taper(y.data(), x.data(), SineWindow::falling, length);
        }
        benchmark::DoNotOptimize(y.data());
    }
}
void BM_SineTaper(benchmark::State& state) { taper<false>(state); }
void BM_SineTaperReference(benchmark::State& state) { taper<true>(state); }
BENCHMARK(BM_SineTaper)->Arg(24)->Arg(60)->Arg(120);
BENCHMARK(BM_SineTaperReference)->Arg(24)->Arg(60)->Arg(120);

// The shaping filters of one subframe, order 16, inside the limit, without
// warping (complexity 0) and with it (argument: warping, Q16).
template <bool Reference>
void shaping_limit(benchmark::State& state) {
    const auto lambda = static_cast<int32_t>(state.range(0));
    std::mt19937 rng(6);
    std::array<int32_t, 16> syn0{}, ana0{};
    for (int32_t& v : syn0) v = static_cast<int32_t>(rng()) >> 9;
    for (int32_t& v : ana0) v = static_cast<int32_t>(rng()) >> 9;
    for (auto _ : state) {
        std::array<int32_t, 16> syn = syn0, ana = ana0;
        if (Reference) {
            clamp_warped_shaping_reference(syn.data(), ana.data(), lambda, 16);
        } else {
            clamp_warped_shaping(syn.data(), ana.data(), lambda, 16);
        }
        benchmark::DoNotOptimize(syn.data());
        benchmark::DoNotOptimize(ana.data());
    }
}
void BM_ShapingLimit(benchmark::State& state) { shaping_limit<false>(state); }
void BM_ShapingLimitReference(benchmark::State& state) { shaping_limit<true>(state); }
BENCHMARK(BM_ShapingLimit)->Arg(0)->Arg(19661);
BENCHMARK(BM_ShapingLimitReference)->Arg(0)->Arg(19661);

}  // namespace
}  // namespace brindle
