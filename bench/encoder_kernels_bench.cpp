// The complexity-0 encoder's lane-sum and wide kernels beside their plain
// references (or their baseline build), on fixed speech-like input at the
// sizes the 16 kHz, complexity-0 encoder runs them: BM_<Kernel> and
// BM_<Kernel>Reference take the same arguments. After the run a table gives
// each kernel's speed-up over its reference (CPU time).
//   taskset -c 3 build/release/bench/encoder_kernels_bench --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/random_walk.h"
#include "codec/dsp/autocorrelation.h"
#include "codec/dsp/burg_analysis.h"
#include "codec/dsp/fixed_point.h"
#include "codec/dsp/lpc_to_nlsf.h"
#include "codec/dsp/prediction_error_filter.h"
#include "codec/dsp/resampler.h"
#include "codec/dsp/resampler/modes.h"
#include "codec/dsp/wide_path.h"
#include "codec/encoder/pitch_estimator.h"
#include "codec/tables/lsf_cosine_table.h"

namespace {

using namespace brindle;

// 20 ms at 16 kHz down to 12 kHz (the three-phase decimator).
template <bool Reference>
void down_sampler(benchmark::State& state) {
    const std::vector<int16_t> x = bench::random_walk(320, 1);
    std::vector<int16_t> y(320);
    ResamplerState s{};
    setup_resampler(s, 16000, 12000);
    for (auto _ : state) {
        const int32_t m = Reference ? resample_down_fir_reference(s, y.data(), x.data(), 320)
                                    : resample_down_fir(s, y.data(), x.data(), 320);
        benchmark::DoNotOptimize(m);
        benchmark::DoNotOptimize(y.data());
    }
}
void BM_DownSampler16To12(benchmark::State& state) { down_sampler<false>(state); }
void BM_DownSampler16To12Reference(benchmark::State& state) { down_sampler<true>(state); }
BENCHMARK(BM_DownSampler16To12);
BENCHMARK(BM_DownSampler16To12Reference);

// The LPC analysis's Burg recursion: four 5 ms blocks at 12 kHz plus the
// order of history each, order 16.
template <bool Reference>
void burg(benchmark::State& state) {
    const std::vector<int16_t> x = bench::random_walk(4 * 76, 2);
    std::array<int32_t, 16> a{};
    for (auto _ : state) {
        const BurgResult r = Reference ? burg_analysis_reference(a.data(), x.data(), 0, 76, 4, 16)
                                       : burg_analysis(a.data(), x.data(), 0, 76, 4, 16);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(a.data());
    }
}
void BM_Burg(benchmark::State& state) { burg<false>(state); }
void BM_BurgReference(benchmark::State& state) { burg<true>(state); }
BENCHMARK(BM_Burg);
BENCHMARK(BM_BurgReference);

// The NLSF root search's polynomial of degree 8 at every grid point.
template <bool Reference>
void polynomial(benchmark::State& state) {
    std::array<int32_t, 9> c = {-41000, 120000, -3000, 77000, -150000, 9000, 60000, -20000, 65536};
    for (auto _ : state) {
        int32_t sum = 0;
        for (const int32_t x : nlsf_cosine_table) {
            sum += Reference ? nlsf_polynomial_value_reference(c.data(), x, 8) : nlsf_polynomial_value(c.data(), x, 8);
        }
        benchmark::DoNotOptimize(sum);
    }
}
void BM_NlsfPolynomial(benchmark::State& state) { polynomial<false>(state); }
void BM_NlsfPolynomialReference(benchmark::State& state) { polynomial<true>(state); }
BENCHMARK(BM_NlsfPolynomial);
BENCHMARK(BM_NlsfPolynomialReference);

// The delay-line prediction-error filter, written the plain way.
void prediction_error_fir_plain(const int16_t* x, const int16_t* b, int16_t* state, int16_t* y, int32_t len,
                                int32_t order) {
    for (int32_t k = 0; k < len; ++k) {
        uint32_t acc = 0;
        for (int32_t j = 0; j < order; ++j) acc += static_cast<uint32_t>(b[j] * state[j]);
        for (int32_t j = order - 1; j > 0; --j) state[j] = state[j - 1];
        y[k] = sat16(round_shift(sub_sat32(x[k] * 4096, static_cast<int32_t>(acc)), 12));
        state[0] = x[k];
    }
}

// The LPC analysis's residual: two 5 ms blocks at 12 kHz with history,
// order 16.
template <bool Reference>
void fir(benchmark::State& state) {
    const std::vector<int16_t> x = bench::random_walk(152, 3);
    const std::vector<int16_t> b = bench::random_walk(16, 4, 300);
    std::array<int16_t, 16> st{};
    std::vector<int16_t> y(152);
    for (auto _ : state) {
        if (Reference) {
            prediction_error_fir_plain(x.data(), b.data(), st.data(), y.data(), 152, 16);
        } else {
            prediction_error_fir(x.data(), b.data(), st.data(), y.data(), 152, 16);
        }
        benchmark::DoNotOptimize(y.data());
    }
}
void BM_PredictionErrorFir(benchmark::State& state) { fir<false>(state); }
void BM_PredictionErrorFirReference(benchmark::State& state) { fir<true>(state); }
BENCHMARK(BM_PredictionErrorFir);
BENCHMARK(BM_PredictionErrorFirReference);

// The scaled energy of a gain-normalised block (below 2^31).
template <bool Reference>
void energy(benchmark::State& state) {
    const std::vector<int16_t> x = bench::random_walk(304, 5, 200);
    for (auto _ : state) {
        const EnergyShift e =
            Reference ? sum_of_squares_shift_reference(x.data(), 304, 0) : sum_of_squares_shift(x.data(), 304, 0);
        benchmark::DoNotOptimize(e);
    }
}
void BM_ScaledEnergy(benchmark::State& state) { energy<false>(state); }
void BM_ScaledEnergyReference(benchmark::State& state) { energy<true>(state); }
BENCHMARK(BM_ScaledEnergy);
BENCHMARK(BM_ScaledEnergyReference);

// 1024 independent mul_ww products.
template <bool Reference>
void wide_multiply(benchmark::State& state) {
    std::mt19937 rng(6);
    std::vector<int32_t> a(1024), b(1024), r(1024);
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<int32_t>(rng());
        b[i] = static_cast<int32_t>(rng()) >> 8;
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < a.size(); ++i) r[i] = Reference ? mul_ww_reference(a[i], b[i]) : mul_ww(a[i], b[i]);
        benchmark::DoNotOptimize(r.data());
    }
}
void BM_MulWw(benchmark::State& state) { wide_multiply<false>(state); }
void BM_MulWwReference(benchmark::State& state) { wide_multiply<true>(state); }
BENCHMARK(BM_MulWw);
BENCHMARK(BM_MulWwReference);

// The wide builds against the baseline builds (the reference here): the
// noise-shape analysis's autocorrelation (15 ms at 12 kHz, 9 lags) and the
// pitch search at 12 kHz, complexity 0. Without the wide build both rows
// time the baseline.
template <bool Reference>
void autocorrelation_bench(benchmark::State& state) {
    const std::vector<int16_t> x = bench::random_walk(180, 7);
    std::array<int32_t, 17> r{};
    int32_t scale = 0;
    const bool wide = wide_path_available() && !Reference;
    for (auto _ : state) {
#if BRINDLE_WIDE_PATH
        if (wide) {
            autocorrelation_wide(r.data(), scale, x.data(), 180, 9);
        } else {
            autocorrelation_baseline(r.data(), scale, x.data(), 180, 9);
        }
#else
        (void)wide;
        autocorrelation_baseline(r.data(), scale, x.data(), 180, 9);
#endif
        benchmark::DoNotOptimize(r.data());
        benchmark::DoNotOptimize(scale);
    }
}
void BM_AutocorrelationWide(benchmark::State& state) { autocorrelation_bench<false>(state); }
void BM_AutocorrelationWideReference(benchmark::State& state) { autocorrelation_bench<true>(state); }
BENCHMARK(BM_AutocorrelationWide);
BENCHMARK(BM_AutocorrelationWideReference);

template <bool Reference>
void pitch_bench(benchmark::State& state) {
    // A pulse train with noise, period 7.5 ms at 12 kHz.
    std::vector<int16_t> x(PITCH_SEARCH_MS * 12);
    std::mt19937 rng(8);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = static_cast<int16_t>((i % 90 < 3 ? 9000 : 0) + static_cast<int32_t>(rng() % 1024) - 512);
    }
    PitchSearchInput in;
    in.signal = x.data();
    in.thr1_q16 = 52429;
    in.thr2_q15 = 8000;
    in.rate_khz = 12;
    in.complexity = 0;
    const bool wide = wide_path_available() && !Reference;
    for (auto _ : state) {
#if BRINDLE_WIDE_PATH
        const PitchEstimate e = wide ? estimate_pitch_wide(in) : estimate_pitch_baseline(in);
#else
        (void)wide;
        const PitchEstimate e = estimate_pitch_baseline(in);
#endif
        benchmark::DoNotOptimize(e);
    }
}
void BM_PitchSearchWide(benchmark::State& state) { pitch_bench<false>(state); }
void BM_PitchSearchWideReference(benchmark::State& state) { pitch_bench<true>(state); }
BENCHMARK(BM_PitchSearchWide);
BENCHMARK(BM_PitchSearchWideReference);

}  // namespace
