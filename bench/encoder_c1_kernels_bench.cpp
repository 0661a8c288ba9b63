// The complexity-1 encoder's warped prediction-error filter (the
// prefilter's analysis filter) in lanes beside its all-pass recursion, at
// the subframe lengths and shaping orders of complexity 1 (8 kHz: 40
// samples, order 12) and 2 (16 kHz: 80 samples, order 16).
//   taskset -c 5 build/release/bench/encoder_c1_kernels_bench --benchmark_min_time=0.3
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/random_walk.h"
#include "codec/encoder/prefilter.h"

namespace {

using namespace brindle;

struct WarpedCase {
    std::vector<int16_t> x;
    std::array<int16_t, 16> coef{};
    std::array<int32_t, 17> state{};
    std::vector<int16_t> res;
};

WarpedCase warped_case(int32_t n) {
    std::mt19937 rng(1535);
    WarpedCase c;
    c.x = bench::random_walk(static_cast<std::size_t>(n), rng);
    for (int16_t& a : c.coef) a = static_cast<int16_t>(static_cast<int32_t>(rng() % 8001) - 4000);
    c.res.resize(c.x.size());
    return c;
}

template <bool Fast>
void BM_WarpedPredictionError(benchmark::State& st) {
    const auto n = static_cast<int32_t>(st.range(0));
    const auto order = static_cast<int32_t>(st.range(1));
    const int32_t lambda_q16 = 983 * n / 5;  // the warping of the rate (40 samples: 8 kHz)
    WarpedCase c = warped_case(n);
    for (auto _ : st) {
        if (Fast) {
            warped_prediction_error(c.state.data(), c.res.data(), c.coef.data(), c.x.data(), lambda_q16, n, order);
        } else {
            warped_prediction_error_reference(c.state.data(), c.res.data(), c.coef.data(), c.x.data(), lambda_q16, n,
                                              order);
        }
        benchmark::DoNotOptimize(c.res.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WarpedPredictionError<true>)->Args({40, 12})->Args({80, 16});
BENCHMARK(BM_WarpedPredictionError<false>)->Args({40, 12})->Args({80, 16});

}  // namespace
