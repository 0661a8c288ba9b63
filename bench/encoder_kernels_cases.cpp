// The encoder's analysis and quantizer kernels of the higher complexities
// beside their plain references, registered into kernels_bench (which
// prints the speed-ups): BM_<Kernel> and BM_<Kernel>Reference take the same
// arguments.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/dsp/autocorrelation_warped.h"

namespace {

using namespace brindle;

// Speech-like samples: a random walk (correlated, mid-scale).
std::vector<int16_t> speech_like(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int16_t> x(n);
    int32_t v = 0;
    for (int16_t& s : x) {
        v = (v * 7) / 8 + static_cast<int32_t>(rng() % 4001) - 2000;
        s = static_cast<int16_t>(v);
    }
    return x;
}

// The noise-shaping analysis window: 15 ms at 8 kHz with order 12 (c1), 15 ms
// at 16 kHz with order 16 (c2); warping 0.06 per kHz.
template <bool Reference>
void warped_correlation(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    const auto order = static_cast<int32_t>(state.range(1));
    const int32_t warping = n > 200 ? 15728 : 7864;
    const auto x = speech_like(static_cast<std::size_t>(n), 23);
    std::array<int32_t, WARPED_CORRELATION_MAX_ORDER + 1> r{};
    int32_t scale = 0;
    for (auto _ : state) {
        if (Reference) {
            autocorrelation_warped_reference(r.data(), scale, x.data(), warping, n, order);
        } else {
            autocorrelation_warped(r.data(), scale, x.data(), warping, n, order);
        }
        benchmark::DoNotOptimize(r.data());
        benchmark::ClobberMemory();
    }
}
void BM_WarpedAutocorrelation(benchmark::State& state) { warped_correlation<false>(state); }
void BM_WarpedAutocorrelationReference(benchmark::State& state) { warped_correlation<true>(state); }
BENCHMARK(BM_WarpedAutocorrelation)->Args({120, 12})->Args({240, 16});
BENCHMARK(BM_WarpedAutocorrelationReference)->Args({120, 12})->Args({240, 16});

}  // namespace
