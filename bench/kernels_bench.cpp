// Each fast kernel beside its plain reference, on fixed random speech-like
// input at the sizes the codec runs them: BM_<Kernel> and BM_<Kernel>Reference
// take the same arguments. After the run a table gives each kernel's
// speed-up over its reference (reference time / fast time, CPU time).
//   taskset -c 3 build/release/bench/kernels_bench --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/random_walk.h"
#include "codec/dsp/fixed_point.h"
#include "codec/dsp/prediction_error_filter.h"
#include "codec/encoder/prefilter.h"
#include "codec/encoder/shaping_quantizer.h"
#include "codec/encoder/shaping_quantizer_state.h"

namespace {

using namespace brindle;

struct Input {
    std::vector<int16_t> x;
    std::array<int16_t, 16> coef{};
    explicit Input(std::size_t n, uint32_t seed) {
        std::mt19937 rng(seed);
        x = bench::random_walk(n, rng);  // speech-like: correlated, mid-scale
        for (int16_t& c : coef) c = static_cast<int16_t>(static_cast<int32_t>(rng() % 4001) - 2000);
    }
};

// The prefilter's analysis filter over one 5 ms subframe at 16 kHz, warping
// 0 (the complexity-0 case); the argument is the shaping order.
template <bool Reference>
void warped(benchmark::State& state) {
    const auto order = static_cast<int32_t>(state.range(0));
    constexpr int32_t n = 80;
    Input in(n, 3);
    std::array<int32_t, 17> s{};
    std::array<int16_t, n> y{};
    for (auto _ : state) {
        if (Reference) {
            warped_prediction_error_reference(s.data(), y.data(), in.coef.data(), in.x.data(), 0, n, order);
        } else {
            warped_prediction_error(s.data(), y.data(), in.coef.data(), in.x.data(), 0, n, order);
        }
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
}
void BM_UnwarpedPredictionError(benchmark::State& state) { warped<false>(state); }
void BM_UnwarpedPredictionErrorReference(benchmark::State& state) { warped<true>(state); }
BENCHMARK(BM_UnwarpedPredictionError)->Arg(8)->Arg(16);
BENCHMARK(BM_UnwarpedPredictionErrorReference)->Arg(8)->Arg(16);

// A zero-state prediction-error filter over a 16 kHz frame and a half (the
// re-whitening of the quantizers and the pitch whitening run such lengths);
// the argument is the order.
template <bool Reference>
void zero_state(benchmark::State& state) {
    const auto order = static_cast<int32_t>(state.range(0));
    constexpr int32_t n = 480;
    Input in(n, 5);
    std::array<int16_t, n> y{};
    for (auto _ : state) {
        if (Reference) {
            std::array<int32_t, PREDICTION_ERROR_MAX_ORDER> s{};
            prediction_error_acc(in.x.data(), in.coef.data(), s.data(), y.data(), n, order);
        } else {
            prediction_error_acc_tail(in.x.data(), in.coef.data(), y.data(), 0, n, order);
        }
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
}
void BM_ZeroStatePredictionError(benchmark::State& state) { zero_state<false>(state); }
void BM_ZeroStatePredictionErrorReference(benchmark::State& state) { zero_state<true>(state); }
BENCHMARK(BM_ZeroStatePredictionError)->Arg(6)->Arg(10)->Arg(12)->Arg(16);
BENCHMARK(BM_ZeroStatePredictionErrorReference)->Arg(6)->Arg(10)->Arg(12)->Arg(16);

// One 5 ms subframe of the single-survivor quantizer at 16 kHz (80 samples,
// prediction order 16, voiced with lag 100); the argument is the shaping
// order (8 at complexity 0). The state is restored before every pass.
template <bool Reference>
void single_survivor(benchmark::State& state) {
    const auto order = static_cast<int32_t>(state.range(0));
    constexpr int32_t n = 80;
    Input in(n, 7);
    std::mt19937 rng(17);
    ShapingQuantizerState start;
    for (int32_t& v : start.lpc_hist_q14) v = static_cast<int32_t>(rng()) >> 14;
    for (int32_t& v : start.shape_hist_q10) v = static_cast<int32_t>(rng()) >> 16;
    start.shape_buf_idx = 320;
    start.ltp_buf_idx = 320;
    std::array<int32_t, n> x{};
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = in.x[i] * 8;
    std::array<int16_t, 16> shaping{};
    for (std::size_t j = 0; j < shaping.size(); ++j) shaping[j] = static_cast<int16_t>(in.coef[j] / 2);
    const std::array<int16_t, 5> b = {500, 2000, 8000, 2000, 500};
    std::array<int32_t, 320 + n> ltp_exc{};
    for (int32_t& v : ltp_exc) v = static_cast<int32_t>(rng()) >> 12;
    QuantizerSubframe sf;
    sf.a_q12 = in.coef.data();
    sf.b_q14 = b.data();
    sf.shaping_q13 = shaping.data();
    sf.voiced = true;
    sf.lag = 100;
    sf.harmonic_packed_q14 = (3000 << 16) | 1500;
    sf.tilt_q14 = -4000;
    sf.lowfreq_packed_q14 = (2000 << 16) | 1000;
    sf.gain_q16 = 200 << 16;
    sf.lambda_q10 = 1100;
    sf.offset_q10 = 100;
    sf.subframe_length = n;
    sf.shaping_order = order;
    sf.prediction_order = 16;
    ShapingQuantizerState nsq;
    std::array<int8_t, n> pulses{};
    std::array<int16_t, n> recon{};
    for (auto _ : state) {
        nsq = start;
        if (Reference) {
            shaping_quantize_subframe_reference(sf, x.data(), ltp_exc.data(), nsq, pulses.data(), recon.data());
        } else {
            shaping_quantize_subframe(sf, x.data(), ltp_exc.data(), nsq, pulses.data(), recon.data());
        }
        benchmark::DoNotOptimize(recon.data());
        benchmark::ClobberMemory();
    }
}
void BM_SingleSurvivorSubframe(benchmark::State& state) { single_survivor<false>(state); }
void BM_SingleSurvivorSubframeReference(benchmark::State& state) { single_survivor<true>(state); }
BENCHMARK(BM_SingleSurvivorSubframe)->Arg(8)->Arg(16);
BENCHMARK(BM_SingleSurvivorSubframeReference)->Arg(8)->Arg(16);

// The exact 64-bit inner product over a 30 ms analysis window at 16 kHz
// (480 samples, lag 1), as the autocorrelation runs it.
template <bool Reference>
void inner_product(benchmark::State& state) {
    constexpr int32_t n = 480;
    Input in(n + 1, 19);
    for (auto _ : state) {
        const int64_t r = Reference ? inner_product16_64_reference(in.x.data(), in.x.data() + 1, n)
                                    : inner_product16_64(in.x.data(), in.x.data() + 1, n);
        benchmark::DoNotOptimize(r);
    }
}
void BM_SplitInnerProduct(benchmark::State& state) { inner_product<false>(state); }
void BM_SplitInnerProductReference(benchmark::State& state) { inner_product<true>(state); }
BENCHMARK(BM_SplitInnerProduct);
BENCHMARK(BM_SplitInnerProductReference);

}  // namespace
